// Arbitrary text into the song compiler: tables or mistakes, never a crash. Every mistake is
// one line with a place inside the text (or none, for the file as a whole), the library call
// throws exactly when the compile fails, with the first mistake, and a song that compiles has
// a position list the player can walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/songc/songc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  for (char c : text) lines += c == '\n';
  songc::Result r = songc::compile(text);
  if (r.ok != r.errors.empty()) std::abort();
  for (const songc::Diagnostic& d : r.errors) {
    if (d.message.empty() || d.message.find('\n') != std::string::npos) std::abort();
    if (d.line < 0 || d.line > lines || (d.line > 0 && d.column < 1)) std::abort();
  }
  std::string made;
  try {
    made = songc::compile_song(text, "fuzz.song");
    if (!r.ok) std::abort();
  } catch (const songc::Error& e) {
    if (r.ok || std::string(e.what()) != songc::format("fuzz.song", r.errors.front())) std::abort();
  }
  if (r.ok) {
    if (r.facts.positions < 1 || r.facts.positions > 63) std::abort();
    for (int i = 0; i < r.facts.positions; i++)
      if (r.song.positions[i] >= songc::kPatterns) std::abort();
    if (made != songc::emit(r.song, "fuzz.song")) std::abort();
  }
  return 0;
}
