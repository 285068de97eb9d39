// The line that a host prints when the intro could not open its font.
#include "host/missing_font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The window program's line for a font it could not open: it has no --dir to suggest.
TEST(FailedOpenLine, SaysWhereAndWhyWithTheHostsHint) {
  const fs::path dir = fs::path(BINARY_DIR) / "host-test" / "FailedOpenLine";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto attempt = [&](std::string_view hint, const fs::path& from = {}) {
    const fs::path folder = from.empty() ? dir : from;
    pc::Options options;
    options.dir = folder;
    pc::Machine m(options);
    m.run(+[] {
      WORD handle = 0;
      if (!DOS_OPEN("VELTROK.FNT", 0, &handle)) DOS_CLOSE(handle);
    });
    return hint.empty() ? host::failed_open_line("intro", m, folder)
                        : host::failed_open_line("intro", m, folder, hint);
  };
  EXPECT_EQ(attempt(""), "intro: VELTROK.FNT not found in " + dir.string() +
                             " (run from the folder that holds it)");
  // The folder as given with a "/" or more at its end is named without them.
  for (const char* end : {"/", "//"}) {
    EXPECT_EQ(attempt("", dir.string() + end), "intro: VELTROK.FNT not found in " + dir.string() +
                                                   " (run from the folder that holds it)")
        << end;
  }
  EXPECT_EQ(attempt("or else"), "intro: VELTROK.FNT not found in " + dir.string() + " (or else)");
  fs::create_directories(dir / "VELTROK.FNT");
  EXPECT_EQ(attempt(""),
            "intro: VELTROK.FNT in " + dir.string() + " is not a file that can be read");
  fs::remove(dir / "VELTROK.FNT");
  std::ofstream(dir / "VELTROK.FNT") << "x";
  EXPECT_EQ(attempt(""), "") << "nothing failed";
  fs::remove_all(dir);
}

}  // namespace
