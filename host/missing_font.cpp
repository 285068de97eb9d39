#include "host/missing_font.h"

namespace host {

std::string failed_open_line(std::string_view program, const pc::Machine& machine,
                             const std::filesystem::path& dir, std::string_view hint) {
  std::string name = machine.failed_open();
  if (name.empty()) return {};
  std::error_code error;
  std::filesystem::path where = std::filesystem::absolute(dir, error);
  if (error) where = dir;
  where = where.lexically_normal();
  if (where.filename().empty() && where.has_parent_path() && where != where.root_path()) {
    where = where.parent_path();  // "/some/dir/" as "/some/dir"
  }
  // A name that is there but could not be opened: a folder, a pipe, a file without read
  // permission, a dangling link.
  std::error_code status_error;
  const bool there = std::filesystem::symlink_status(where / name, status_error).type() !=
                     std::filesystem::file_type::not_found;
  if (there && !status_error) {
    return std::string(program) + ": " + name + " in " + where.string() +
           " is not a file that can be read";
  }
  return std::string(program) + ": " + not_found_words(name, "in " + where.string()) + " (" +
         std::string(hint) + ")";
}

std::string not_found_words(std::string_view name, std::string_view place) {
  return std::string(name) + " not found " + std::string(place);
}

}  // namespace host
