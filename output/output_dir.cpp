/*
 * Makes a hidden folder beside the target for the caller to fill, then moves it there by a rename,
 * or by a swap when a folder already stands in that place. The path that the first step returns is
 * what the second one takes. When the second step fails, the partial folder is still the caller's
 * to remove.
 */
#include "output/output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/output_file.h"

namespace output {

namespace fs = std::filesystem;

namespace {

bool exchange(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
  constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
  return syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) == 0;
#else
  // The errno of a kernel without the call, so that put_folder_in_place() falls back to plain
  // renames.
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace

fs::path make_partial_folder(const fs::path& target, std::string* error) {
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string name = target.filename().string();
  // Keeps the name within a 255-byte entry: 1 + 160 + 9 for ".partial-" + at most 39 from
  // unique_part() is 209, and "-old" makes it 213.
  if (name.size() > 160) name.resize(160);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path partial = parent / ("." + name + ".partial-" + unique_part());
    if (mkdir(partial.c_str(), 0777) == 0) return partial;
    if (errno != EEXIST) {
      *error = "cannot make a folder beside " + target.string() + " (" + std::strerror(errno) + ")";
      return {};
    }
  }
  *error = "cannot find a free name beside " + target.string();
  return {};
}

bool put_folder_in_place(const fs::path& partial, const fs::path& target, std::string* error) {
  struct stat st;
  // Not stat: a link at the target, even one to a folder, is refused below rather than followed.
  if (lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT && rename(partial.c_str(), target.c_str()) == 0) return true;
    *error = "cannot put " + target.string() + " in its place (" + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = target.string() + " is there and is not a folder";
    return false;
  }
  if (exchange(partial, target)) {
    remove_folder(partial);  // now the old folder
    return true;
  }
  // EINVAL is what a file system without the exchange flag gives; other errors would be real
  // failures.
  if (errno != ENOSYS && errno != EINVAL) {
    *error = "cannot put " + target.string() + " in its place (" + std::strerror(errno) + ")";
    return false;
  }
  // No exchange here: the old folder aside, the new one in, then the old one removed.
  const fs::path aside = partial.string() + "-old";
  if (rename(target.c_str(), aside.c_str()) != 0) {
    *error = "cannot move " + target.string() + " aside (" + std::strerror(errno) + ")";
    return false;
  }
  if (rename(partial.c_str(), target.c_str()) != 0) {
    *error = "cannot put " + target.string() + " in its place (" + std::strerror(errno) + ")";
    // Done after the message is built, since this call can change errno.
    rename(aside.c_str(), target.c_str());
    return false;
  }
  remove_folder(aside);
  return true;
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // does not follow links: it removes them
}

}  // namespace output
