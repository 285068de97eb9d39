// intro-capture's outputs refused before the run or failing during it: the exit codes, the
// lines, and the files left as they were.
#include "tests/capture/capture_fixture.h"

namespace {

using namespace capture_test;

// An output that cannot be written ends the program with code 1 and a line that names it,
// and the summary does not pass the failure off as the intro's exit.
TEST_F(Capture, FailedOutputsGiveCodeOneAndSaySo) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    std::string args, stdout_to, says;
  } cases[] = {
      {"--raw /dev/full", "", "cannot write the raw video to /dev/full"},
      {"--wav /dev/full", "", "cannot write /dev/full"},
      {"--vgm /dev/full", "", "cannot write /dev/full"},
      {"--trace /dev/full", "", "cannot write /dev/full"},
      {"--hash", "/dev/full", "cannot write the hash lines (No space left on device)"},
      {"--raw -", "/dev/full", "cannot write the raw video to -"},
      {"--png /dev/null/x", "", "cannot make the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(assets() + " --frames 30 " + c.args, kCapture.string(), c.stdout_to);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("exit code"), std::string::npos) << r.err;
  }
}

// No output may be the font the intro reads: not by its own name, another spelling of its
// path, the name in other letter case, a symbolic or a hard link. Refused before anything
// is written (exit code 2): the font and the other outputs are untouched.
TEST_F(Capture, NoOutputMayBeTheFont) {
  const std::string font = slurp(kAssets / "VELTROK.FNT");
  fs::create_directories(at("copy"));
  fs::create_directories(at("lower"));
  fs::create_directories(at("pngs"));
  fs::copy_file(kAssets / "VELTROK.FNT", at("copy") / "VELTROK.FNT");
  fs::copy_file(kAssets / "VELTROK.FNT", at("lower") / "veltrok.fnt");
  fs::create_hard_link(at("copy") / "VELTROK.FNT", at("copy") / "linked.wav");
  fs::create_hard_link(at("copy") / "VELTROK.FNT", at("copy") / "linked.mp4");
  fs::create_symlink("VELTROK.FNT", at("copy") / "sym.vgm");
  fs::create_hard_link(at("copy") / "VELTROK.FNT", at("pngs") / "frame-000003.png");
  auto path = [&](const std::string& p) { return quote(at(p).string()); };
  struct Case {
    std::string dir, args;
  } cases[] = {
      {"copy", "--wav " + path("copy/VELTROK.FNT")},
      {"copy", "--vgm " + path("copy/../copy/./VELTROK.FNT")},
      {"copy", "--raw " + path("copy/linked.wav")},
      {"copy", "--trace " + path("copy/sym.vgm")},
      {"copy", "--video " + path("copy/linked.mp4")},
      {"copy", "--png " + path("pngs")},
      {"lower", "--wav " + path("lower/veltrok.fnt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string witness =
        c.args.rfind("--png", 0) == 0 ? "--wav " + path("witness.wav") : "--png " + path("witness");
    Result r = run("--dir " + path(c.dir) + " --frames 20 " + witness + " " + c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("is the font the intro reads"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(at("witness")) || fs::exists(at("witness.wav")));
  }
  // Standard output opened on the font without emptying it.
  const Result on_font =
      test_process::run_shell(quote(kCapture.string()) + " --dir " + path("copy") +
                              " --frames 20 --hash 1<>" + path("copy/VELTROK.FNT"));
  EXPECT_EQ(on_font.code, 2) << on_font.err;
  EXPECT_TRUE(slurp(at("copy") / "VELTROK.FNT") == font) << "the font is untouched";
  EXPECT_TRUE(slurp(at("lower") / "veltrok.fnt") == font);
}

// No two outputs may be one file, whether it is there already or not, however its path is
// spelt: refused before anything is written (exit code 2), and a file that was there is kept.
TEST_F(Capture, NoTwoOutputsMayBeOneFile) {
  std::ofstream(at("kept.wav")) << "precious";
  fs::create_hard_link(at("kept.wav"), at("linked.vgm"));
  auto path = [&](const std::string& p) { return quote(at(p).string()); };
  const std::string cases[] = {
      "--wav " + path("new.out") + " --vgm " + path("new.out"),
      "--raw " + path("new.out") + " --trace " + path("./new.out"),
      "--wav " + path("kept.wav") + " --vgm " + path("linked.vgm"),
      "--vgm " + path("kept.wav") + " --video " +
          path("../" + dir_.filename().string() + "/kept.wav"),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Result r = run(assets() + " --frames 20 --png " + path("witness") + " " + args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(at("witness")));
    EXPECT_FALSE(fs::exists(at("new.out")));
    EXPECT_EQ(slurp(at("kept.wav")), "precious");
  }
  // Different files, also when one is the other's name with more to it, still run.
  Result r =
      run(assets() + " --quiet --frames 5 --wav " + path("a.wav") + " --vgm " + path("a.wav.vgm"));
  EXPECT_EQ(r.code, 0) << r.err;
}

// Every output is checked before the run: one that cannot be made ends the program with
// code 1 before any frame, and leaves nothing behind: no new file or folder, no file emptied,
// no temporary folder.
TEST_F(Capture, OutputsAreCheckedBeforeTheRun) {
  fs::create_directories(at("tmp"));
  std::ofstream(at("kept.raw")) << "precious";
  const std::string others = " --png " + quote(at("made/frames").string()) + " --raw " +
                             quote(at("kept.raw").string()) + " --trace " +
                             quote(at("new.txt").string());
  for (const char* option : {"--wav", "--vgm", "--video"}) {
    SCOPED_TRACE(option);
    if (std::string(option) == "--video" && !on_path("ffmpeg")) continue;
    const std::string nowhere = (dir_ / "no" / "such" / "out.mp4").string();
    Result r = run("TMPDIR=" + quote(at("tmp").string()) + " " + quote(kCapture.string()) + " " +
                       assets() + " --frames 20" + others + " " + option + " " + quote(nowhere),
                   "env");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + nowhere), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" frames, "), std::string::npos) << "no run, no summary: " << r.err;
    EXPECT_FALSE(fs::exists(at("made")));
    EXPECT_FALSE(fs::exists(at("new.txt")));
    EXPECT_EQ(slurp(at("kept.raw")), "precious");
    EXPECT_TRUE(fs::is_empty(at("tmp")));
  }
}

// A run that captures no frame keeps the files that were there before, untouched: each
// output is written beside its file and only a whole run puts it in place. (The trace is
// kept, as the record of the run.)
TEST_F(Capture, RunWithoutFramesKeepsTheFilesThatWereThere) {
  fs::create_directories(at("empty"));
  struct Case {
    const char* why;
    std::string dir, more;
  } cases[] = {
      {"the font is missing", at("empty").string(), ""},
      {"--frames 0", kAssets.string(), " --frames 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const char* name : {"kept.raw", "kept.wav", "kept.vgm"}) std::ofstream(at(name)) << "old";
    Result r = run("--dir " + quote(c.dir) + c.more + " --raw " + quote(at("kept.raw").string()) +
                   " --wav " + quote(at("kept.wav").string()) + " --vgm " +
                   quote(at("kept.vgm").string()));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("no frame was captured"), std::string::npos) << r.err;
    for (const char* name : {"kept.raw", "kept.wav", "kept.vgm"}) {
      EXPECT_EQ(slurp(at(name)), "old") << name;
    }
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// An output that grows past the file size limit (ulimit -f) fails like any other: the run
// stops or ends with exit code 1 and a line that names it, the file that was there stays,
// and no partial file is left.
TEST_F(Capture, OutputOverTheSizeLimitFailsLikeAnyOther) {
  struct Case {
    const char* option;
    const char* file;
    bool there;
    const char* says;
  } cases[] = {
      {"--raw", "kept.raw", true, "cannot write the raw video to "},
      {"--wav", "new.wav", false, "cannot write "},
      {"--trace", "kept.txt", true, "cannot write "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    if (c.there) std::ofstream(at(c.file)) << "old";
    // 64 KiB: a raw frame is 375 KiB, the sound of 60 frames 84 KiB.
    const std::string command = "ulimit -f 64; exec " + quote(kCapture.string()) + " " + assets() +
                                " --quiet --frames 60 " + c.option + " " +
                                quote(at(c.file).string());
    Result r = run("-c " + quote(command), "bash");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("intro-capture: ") + c.says + at(c.file).string()),
              std::string::npos)
        << r.err;
    if (c.there) {
      EXPECT_EQ(slurp(at(c.file)), "old");
    } else {
      EXPECT_FALSE(fs::exists(at(c.file)));
    }
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// An output named so that the intro's lookup would take it for its font (the name in any
// letter case, in the same folder by any path, or a link by that name) is refused with
// exit code 2, whether or not that spelling is there yet; the font is untouched.
TEST_F(Capture, OutputNamedLikeTheFontInAnyCaseIsRefused) {
  const std::string font = slurp(kAssets / "VELTROK.FNT");
  fs::create_directories(at("lc"));
  fs::copy_file(kAssets / "VELTROK.FNT", at("lc") / "veltrok.fnt");
  fs::create_symlink("VELTROK.FNT", at("lc") / "link.vgm");  // (not there)
  auto path = [&](const std::string& p) { return quote(at(p).string()); };
  const std::string cases[] = {
      "--wav " + path("lc/VELTROK.FNT"),       "--vgm " + path("lc/Veltrok.Fnt"),
      "--raw " + path("lc/../lc/VELTROK.fnt"), "--trace " + path("lc/link.vgm"),
      "--video " + path("lc/VELTROK.FNT"),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Result r = run("--dir " + path("lc") + " --frames 5 --png " + path("witness") + " " + args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("is the font the intro reads, VELTROK.FNT"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(at("witness")));
  }
  EXPECT_TRUE(slurp(at("lc") / "veltrok.fnt") == font);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(at("lc"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"link.vgm", "veltrok.fnt"})) << "nothing made there";
  // The same names in another folder are files like any other.
  Result other = run("--dir " + path("lc") + " --quiet --frames 5 --wav " + path("VELTROK.FNT"));
  EXPECT_EQ(other.code, 0) << other.err;
}

// An output that fails on frame 0 is named as what went wrong, not passed off as an intro
// that ended before its first frame.
TEST_F(Capture, FailureOnFrameZeroIsNamed) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Result full = run(assets() + " --frames 30 --raw /dev/full");
  EXPECT_EQ(full.code, 1) << full.err;
  EXPECT_NE(full.err.find("intro-capture: cannot write the raw video to /dev/full (No space left "
                          "on device)\n"),
            std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("no frame was captured (--raw /dev/full failed on frame 0)"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(full.err.find("ended before its first frame"), std::string::npos) << full.err;

  // A reader that takes less than a frame and goes.
  const std::string command = "set -o pipefail; " + quote(kCapture.string()) + " " + assets() +
                              " --frames 30 --raw - 2>" + quote(at("head.err").string()) +
                              " | head -c 1000 >/dev/null";
  Result head = run("-c " + quote(command), "bash");
  const std::string err = slurp(at("head.err"));
  EXPECT_EQ(head.code, 1) << err;
  EXPECT_NE(err.find("no frame was captured (--raw - failed on frame 0)"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("ended before its first frame"), std::string::npos) << err;
}

// A video that cannot be made (a kind of file it does not write) ends the program before the
// run with code 1, and the outputs made before it are taken away again.
TEST_F(Capture, OutputsBeforeAVideoThatCannotOpenAreRemoved) {
  if (!on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  Result r = run(assets() + " --frames 5 --wav " + quote(at("new.wav").string()) + " --png " +
                 quote(at("made/png").string()) + " --video " + quote(at("x.avi").string()));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("--video wants a .mp4 (AAC) or .mkv (Opus) file"), std::string::npos)
      << r.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A file that is there, in a folder that takes no new file, is refused before the run (one
// line, exit code 1) instead of being written in place, where a failed run would lose it.
TEST_F(Capture, FileInAFolderThatTakesNoNewFileIsRefused) {
  const fs::path full = at("full");
  fs::create_directories(full);
  const bool root = geteuid() == 0;
  if (root && test_process::run(
                  {"mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=4", "tmpfs", full.string()})
                      .code != 0) {
    GTEST_SKIP() << "cannot make a full folder as root";
  }
  // (Three files and the folder take the inodes of the small file system.)
  for (const char* name : {"kept.wav", "kept.raw", "kept.mp4"}) {
    std::ofstream(full / name) << "old";
  }
  if (!root) fs::permissions(full, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char *option, *file;
  } cases[] = {{"--wav", "kept.wav"}, {"--raw", "kept.raw"}, {"--video", "kept.mp4"}};
  std::vector<Result> results;
  for (const Case& c : cases) {
    if (std::string(c.option) == "--video" && !on_path("ffmpeg")) continue;
    results.push_back(
        run(assets() + " --frames 5 " + c.option + " " + quote((full / c.file).string())));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(full)) {
    left.push_back(entry.path().filename().string() + "=" + slurp(entry.path()));
  }
  if (root) {
    test_process::run({"umount", full.string()});
  } else {
    fs::permissions(full, fs::perms::owner_all);
  }
  for (const Result& r : results) {
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("without putting the file that is there at risk"), std::string::npos)
        << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.mp4=old", "kept.raw=old", "kept.wav=old"}));
}

// A --png folder that is there but takes no file is refused before the run, like any output
// that cannot be made: exit code 1, one line, and no other output left.
TEST_F(Capture, PngFolderThatTakesNoFileIsRefusedBeforeTheRun) {
  const fs::path folder = at("shut");
  fs::create_directories(folder);
  const bool root = geteuid() == 0;
  if (root &&
      test_process::run({"mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", folder.string()})
              .code != 0) {
    GTEST_SKIP() << "cannot make a read-only folder as root";
  }
  if (!root) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  Result r = run(assets() + " --frames 5 --wav " + quote(at("new.wav").string()) + " --png " +
                 quote(folder.string()));
  if (root) {
    test_process::run({"umount", folder.string()});
  } else {
    fs::permissions(folder, fs::perms::owner_all);
  }
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("intro-capture: cannot write in the folder " + folder.string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(at("new.wav")));
  EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
}

}  // namespace
