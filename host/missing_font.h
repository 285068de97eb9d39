// The line a host prints when the intro could not open its font.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace host {

// The line a host prints when the intro could not open its file: that it is missing (with
// `hint`, what to do about it), or that it is there but no file that can be read (a folder, a
// pipe); empty when nothing failed.
std::string failed_open_line(std::string_view program, const pc::Machine& machine,
                             const std::filesystem::path& dir,
                             std::string_view hint = "run from the folder that holds it");

// How every host words a file of the intro's that is not there: "NAME not found PLACE", with
// PLACE "in /some/folder" (the programs) or "beside the page" (the web page).
std::string not_found_words(std::string_view name, std::string_view place);

}  // namespace host
