// Programs found through PATH (see program_path.h).
#include "capture/video/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace capture {

// Tries the entries of PATH in order and returns the first runnable regular file of that name.
std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    // An empty entry means the current directory; "/bin:" leaves rest empty for one last round.
    fs::path dir = colon == 0 || rest.empty() ? fs::path(".") : fs::path(rest.substr(0, colon));
    const fs::path at = dir / name;
    struct stat st {};
    // A directory can pass X_OK too, hence the check for a regular file.
    if (access(at.c_str(), X_OK) == 0 && stat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return at.string();
    }
    if (colon == std::string_view::npos) return "";
    rest = rest.substr(colon + 1);
  }
}

}  // namespace capture
