// A folder that a program makes as one output: filled beside its place under a hidden partial
// name and put into that place only when whole, so that a failed or cut-short make leaves no
// half-made folder and keeps the one that was there.
#pragma once

#include <filesystem>
#include <string>

namespace output {

// Makes the partial folder for `target`: ".NAME.partial-UNIQUE" in the target's folder,
// UNIQUE output_file.h's unique_part(), made exclusively (no other process can hold the same name).
// Empty path, with why in *error, when it cannot be made.
std::filesystem::path make_partial_folder(const std::filesystem::path& target, std::string* error);

// Puts the finished `partial` folder in the place of `target`. A folder that is there is
// swapped with it in one step (renameat2's exchange; a rename aside and back where the file
// system has no exchange) and then removed. False, with why in *error, if it cannot be done;
// then `target` is as it was and `partial` is left for the caller to remove.
bool put_folder_in_place(const std::filesystem::path& partial, const std::filesystem::path& target,
                         std::string* error);

// Removes a folder and what it holds, without following links out of it. Quietly.
void remove_folder(const std::filesystem::path& folder);

}  // namespace output
