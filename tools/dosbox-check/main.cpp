// dosbox-check: compares what DOSBox captured of the MS-DOS build with what intro-capture
// gives for the same run.
//
//   dosbox-check count AVI
//       the number of video frames in a capture so far (it may still be growing)
//   dosbox-check video --capture INTRO-CAPTURE --dir FONTDIR [--no-sound-card] AVI...
//       the intro's graphics frames in its captures (the first 640x400 file of the AVIs,
//       the intro's own, intro_NNN.avi, in the order they were written) against
//       intro-capture's frames, in 6-bit DAC values; aligned by content, with the key placed
//       where DOSBox's play-out begins. Prints a report and "key-at N" (intro-capture's
//       --key-at for the same run); exit code 0 if every frame up to the key is identical,
//       there are at least --min-frames of them (default 1753, 25 s) and the whole run is at
//       least --min-fraction (0.99) identical.
//   dosbox-check opl --dro DRO (--vgm VGM | --silent)
//       the chip writes the DRO keeps against the VGM's put through the same filter, or
//       none at all; exit code 0 if they are equal.
//   dosbox-check video --no-key ... AVI...
//       the same for a run that no key ended: exit code 0 if every frame is identical and
//       there are at least --min-frames of them
//   dosbox-check video --text-only AVI...
//       exit code 0 if the captures hold frames and none of them is a graphics frame
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/vgm.h"
#include "host/frame_hash.h"
#include "tools/dosbox-check/dro.h"
#include "tools/dosbox-check/opl_filter.h"
#include "tools/dosbox-check/zmbv.h"

namespace {

const int kWidth = 320, kHeight = 400;  // the intro's picture; DOSBox doubles the width
const size_t kRgbBytes = (size_t)kWidth * kHeight * 3;

[[noreturn]] void fail(const std::string& message, int code = 2) {
  std::fprintf(stderr, "dosbox-check: %s\n", message.c_str());
  std::exit(code);
}

// A picture as 6-bit DAC values, hashed.
uint64_t hash_levels(const std::vector<uint8_t>& levels) {
  return host::hash64(levels.data(), levels.size());
}

// DOSBox's frames of the intro's graphics mode, each as the hash of its 6-bit picture: the
// frames of the first 640x400 capture file of the intro's, with or without a file of mode
// 13h before it. (The prompt's text mode is 640x400 too: its files are not the intro's.)
std::vector<uint64_t> dosbox_frames(const std::vector<std::string>& avis) {
  std::vector<uint64_t> hashes;
  std::vector<uint8_t> levels(kRgbBytes);
  std::string error;
  bool read = dosbox::read_first_of_size(
      avis, 2 * kWidth, kHeight,
      [&](const dosbox::ZmbvFrame& f) {
        for (int y = 0; y < kHeight; ++y) {
          const uint8_t* row = &f.pixels[(size_t)y * f.width];
          for (int x = 0; x < kWidth; ++x) {
            if (row[2 * x] != row[2 * x + 1]) fail("a frame whose pixels are not doubled");
            const uint8_t* rgb = &f.palette[row[2 * x] * 3];
            uint8_t* out = &levels[((size_t)y * kWidth + x) * 3];
            for (int c = 0; c < 3; ++c) out[c] = rgb[c] >> 2;  // the DAC's top six bits
          }
        }
        hashes.push_back(hash_levels(levels));
      },
      error);
  if (!read) fail(error);
  return hashes;
}

struct Reference {
  std::string capture, dir;
  bool no_sound_card = false;
};

// intro-capture's first `frames` frames with a key at frame `key_at`, each as the hash of its
// 6-bit picture (each 8-bit level back to the 6-bit one it was made from).
std::vector<uint64_t> reference_frames(const Reference& ref, long key_at, size_t frames) {
  std::string command = "'" + ref.capture + "' --quiet --dir '" + ref.dir + "' --raw - --key-at " +
                        std::to_string(key_at) + " --frames " + std::to_string(frames) +
                        (ref.no_sound_card ? " --no-sound-card" : "") + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) fail("cannot run " + ref.capture);
  std::vector<uint64_t> hashes;
  std::vector<uint8_t> rgb(kRgbBytes), levels(kRgbBytes);
  while (std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) {
    for (size_t i = 0; i < rgb.size(); ++i) levels[i] = (uint8_t)((rgb[i] * 63 + 127) / 255);
    hashes.push_back(hash_levels(levels));
  }
  if (pclose(pipe) != 0) fail(ref.capture + " failed");
  return hashes;
}

// The number of DOSBox frames j that equal reference frame j + offset.
size_t matches(const std::vector<uint64_t>& d, const std::vector<uint64_t>& r, long offset) {
  size_t n = 0;
  for (size_t j = 0; j < d.size(); ++j) {
    long i = (long)j + offset;
    n += i >= 0 && (size_t)i < r.size() && d[j] == r[(size_t)i];
  }
  return n;
}

// The captures hold frames, and none of mode 13h or of the intro's graphics mode after it.
// (Without mode 13h before it, a 640x400 frame cannot be told from the text mode's.)
int text_mode_only(const std::vector<std::string>& avis) {
  size_t frames = 0, mode_13h = 0, graphics = 0;
  for (const std::string& avi : avis) {
    std::string error;
    bool read = dosbox::read_zmbv(
        avi,
        [&](const dosbox::ZmbvFrame& f) {
          ++frames;
          mode_13h += f.width == 320 && f.height == 200;
          graphics += mode_13h > 0 && f.width == 2 * kWidth && f.height == kHeight;
        },
        error);
    if (!read) fail(error);
  }
  std::printf("frames: %zu captured, %zu in mode 13h, %zu in the intro's graphics mode\n", frames,
              mode_13h, graphics);
  return frames > 0 && mode_13h == 0 && graphics == 0 ? 0 : 1;
}

int video(int argc, char** argv) {
  Reference ref;
  std::vector<std::string> avis;
  long min_frames = 1753;
  double min_fraction = 0.99;
  bool text_only = false, no_key = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--capture")
      ref.capture = value();
    else if (a == "--dir")
      ref.dir = value();
    else if (a == "--no-sound-card")
      ref.no_sound_card = true;
    else if (a == "--min-frames")
      min_frames = std::stol(value());
    else if (a == "--min-fraction")
      min_fraction = std::stod(value());
    else if (a == "--text-only")
      text_only = true;
    else if (a == "--no-key")
      no_key = true;
    else
      avis.push_back(a);
  }
  if (text_only) return text_mode_only(avis);
  if (ref.capture.empty() || ref.dir.empty() || avis.empty()) fail("video: see the usage");

  std::vector<uint64_t> d = dosbox_frames(avis);
  if (d.empty()) fail("no frame of the intro's graphics mode in the captures", 1);
  const long search = 60;  // how far the two first frames may lie apart
  size_t length = d.size() + search + 200;

  // The running phase: against a run with no key, the offset that matches most frames.
  std::vector<uint64_t> running = reference_frames(ref, (long)length + 1000, length);
  long offset = -search;
  for (long o = -search; o <= search; ++o)
    if (matches(d, running, o) > matches(d, running, offset)) offset = o;
  size_t key = 0;  // the first DOSBox frame that differs: the play-out has begun
  while (key < d.size() && (long)key + offset >= 0 &&
         (size_t)((long)key + offset) < running.size() &&
         d[key] == running[(size_t)((long)key + offset)])
    ++key;

  if (no_key) {
    std::printf(
        "frames: %zu of the intro's graphics mode; the first is intro-capture's frame %ld\n",
        d.size(), offset);
    std::printf("identical: the first %zu\n", key);
    bool ok = key == d.size() && (long)key >= min_frames;
    if (!ok) std::printf("FAILED: needs every frame identical, at least %ld of them\n", min_frames);
    return ok ? 0 : 1;
  }

  // The whole run: the key at the frame that matches most of the play-out.
  long best_key = -1;
  size_t best = 0;
  for (long k = (long)key + offset - 3; k <= (long)key + offset + 1; ++k) {
    if (k < 0) continue;
    size_t n = matches(d, reference_frames(ref, k, length), offset);
    if (n > best) best = n, best_key = k;
  }
  double fraction = (double)best / (double)d.size();
  const double fps = 125875.0 / 1796.0;
  std::printf("frames: %zu of the intro's graphics mode; the first is intro-capture's frame %ld\n",
              d.size(), offset);
  std::printf("before the key: %zu frames identical (%.1f s)%s\n", key, (double)key / fps,
              key == d.size() ? "; the key never came" : "");
  std::printf("whole run: %zu of %zu identical (%.4f) with the key at frame %ld\n", best, d.size(),
              fraction, best_key);
  std::printf("key-at %ld\n", best_key);
  bool ok = key < d.size() && (long)key >= min_frames && fraction >= min_fraction;
  if (!ok)
    std::printf(
        "FAILED: needs every frame up to the key identical, at least %ld of them, and "
        "%.2f of the whole run\n",
        min_frames, min_fraction);
  return ok ? 0 : 1;
}

int opl(int argc, char** argv) {
  std::string dro_path, vgm_path;
  bool silent = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dro" && i + 1 < argc)
      dro_path = argv[++i];
    else if (a == "--vgm" && i + 1 < argc)
      vgm_path = argv[++i];
    else if (a == "--silent")
      silent = true;
    else
      fail("opl: unknown argument " + a);
  }
  if (dro_path.empty() || silent == !vgm_path.empty()) fail("opl: see the usage");
  dosbox::Dro dro;
  std::string error;
  if (!dosbox::read_dro(dro_path, dro, error)) fail(error);
  if (silent) {
    std::printf("opl: %zu writes captured (none expected)\n", dro.writes.size());
    return dro.writes.empty() && dro.second_chip_writes == 0 ? 0 : 1;
  }
  std::ifstream in(vgm_path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  formats::VgmSong song;
  if (!formats::parse_vgm(image, song, error)) fail(vgm_path + ": " + error);
  std::vector<dosbox::OplWrite> all;
  for (const formats::VgmWrite& w : song.writes) all.push_back({w.reg, w.value});
  std::vector<dosbox::OplWrite> expected = dosbox::as_captured(all);
  size_t same = 0;
  while (same < expected.size() && same < dro.writes.size() && expected[same] == dro.writes[same])
    ++same;
  std::printf("opl: %zu writes captured, %zu expected, the first %zu equal\n", dro.writes.size(),
              expected.size(), same);
  bool ok = same == expected.size() && same == dro.writes.size() && dro.second_chip_writes == 0;
  if (!ok && same < std::max(expected.size(), dro.writes.size())) {
    auto show = [](const std::vector<dosbox::OplWrite>& v, size_t at) {
      return at < v.size() ? std::to_string(v[at].reg) + "=" + std::to_string(v[at].value)
                           : std::string("(none)");
    };
    std::printf("FAILED at write %zu: captured %s, expected %s\n", same,
                show(dro.writes, same).c_str(), show(expected, same).c_str());
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "count" && argc == 3) {
    std::printf("%d\n", dosbox::count_video_chunks(argv[2]));
    return 0;
  }
  if (command == "video") return video(argc, argv);
  if (command == "opl") return opl(argc, argv);
  fail("usage: dosbox-check count AVI | video ... | opl ... (see the source's head)");
}
