// A ZIP archive of one folder's files, as boards and archives take them: the files at its top
// (no folders), deflated, with one fixed date so that the same files give the same bytes.
#pragma once

#include <string>
#include <vector>

namespace make_intro {

// The archive of the files `names` in `dir` (in that order: an archive's DOS player starts
// the first program it finds, so INTRO.EXE goes first). Throws Error.
std::string zip_folder(const std::string& dir, const std::vector<std::string>& names);

}  // namespace make_intro
