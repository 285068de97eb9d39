// The window program's sound device lost and opened again, on SDL's audio driver that writes
// to a file (SDL_AUDIODRIVER=disk): a file that takes the sound is a device that plays, the
// full device (/dev/full) one that stops at once, a file in a folder that is not there one that
// cannot be opened, and a pipe that nobody reads one that takes nothing.
#include "window/sound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "machine/machine.h"
#include "window/wall_clock.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kSecond = 1'000'000'000;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(BINARY_DIR) / "window-sound-test" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The file the next device writes into.
void device_file(const fs::path& path) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
}

// A device that stays away is tried again after half a second, then after twice as long each
// time, up to 32 seconds between tries: it comes back at the first try after it is there
// again, however long it was away. (The times are the feeds' own, as the program gives them.)
TEST(Sound, TriesALostDeviceAgainAtMostEvery32Seconds) {
  const fs::path dir = scratch("retry");
  device_file("/dev/full");  // takes the first bytes, then stops
  window::Sound sound;
  ASSERT_TRUE(sound.open());
  pc::Machine machine;
  // Lost at the first feed that sees it stopped.
  const int64_t lost = window::wall_ns() + kSecond;
  int64_t now = lost;
  for (int i = 0; i < 1000 && sound.queued() != -1; ++i) {
    SDL_Delay(10);
    sound.feed(machine, now);
  }
  ASSERT_EQ(sound.queued(), -1) << "the device never stopped";
  device_file(dir / "no-such-folder" / "sound.raw");
  // Tries at 0.5, 1.5, 3.5, 7.5, 15.5, 31.5, 63.5 and 95.5 s: the device is back from 64 s.
  double back = -1;
  for (int64_t t = lost; t <= lost + 200 * kSecond; t += kSecond / 10) {
    if (t >= lost + 64 * kSecond) device_file(dir / "sound.raw");
    sound.feed(machine, t);
    if (sound.queued() != -1) {
      back = static_cast<double>(t - lost) / kSecond;
      break;
    }
  }
  EXPECT_NEAR(back, 95.5, 0.15) << "seconds after it was lost";
  sound.stop();
}

// A device opened again whose first silence is not taken within its warm-up (a sound server
// that holds the new stream) has that silence taken away when the warm-up ends: the sound
// then starts at the lead, with no silence of the warm-up ahead of it.
TEST(Sound, AReopenedDeviceThatHoldsItsWarmUpStartsWithoutIt) {
  signal(SIGPIPE, SIG_IGN);  // (the pipe's reader goes away at the end)
  const fs::path dir = scratch("warm-up");
  const fs::path fifo = dir / "held.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);  // (the smallest pipe: it takes a few buffers at most)
  device_file("/dev/full");
  window::Sound sound;
  ASSERT_TRUE(sound.open());
  pc::Machine machine;
  for (int i = 0; i < 1000 && sound.queued() != -1; ++i) {
    SDL_Delay(10);
    sound.feed(machine, window::wall_ns());
  }
  ASSERT_EQ(sound.queued(), -1) << "the device never stopped";
  // Opened again, half a second later, on the pipe that takes nothing; then fed until a
  // second after the warm-up's limit of one and a half.
  device_file(fifo);
  int64_t reopened = 0, deepest = 0;
  for (const int64_t start = window::wall_ns(); window::wall_ns() < start + 30 * kSecond;) {
    SDL_Delay(10);
    const int64_t now = window::wall_ns();
    sound.feed(machine, now);
    if (!reopened && sound.queued() != -1) reopened = now;
    if (reopened && now > reopened + 5 * kSecond / 2) break;
    deepest = std::max(deepest, sound.queued());
  }
  close(reader);  // (its writes fail now, and the device can be closed)
  sound.stop();
  ASSERT_NE(reopened, 0) << "not opened again";
  // The lead is 704 samples at 48 kHz; the warm-up's silence was 12000, of which the pipe
  // took a few thousand.
  EXPECT_GE(deepest, 500) << "the lead never went in after the warm-up";
  EXPECT_LE(deepest, 1500) << "samples queued ahead of the sound";
}

}  // namespace
