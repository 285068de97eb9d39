// songc SONG OUT.inc: compiles the song notation into the player's tables, prints the
// song's facts, and fails (exit 1, nothing written) on any error or unmet expectation, with
// one line per mistake: "SONG:LINE:COLUMN: what is wrong (what to do)".
#include <fstream>
#include <iostream>

#include "tools/songc/songc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: songc SONG OUT.inc\n";
    return 2;
  }
  std::string text;
  try {
    text = songc::read_song(argv[1]);
  } catch (const songc::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  songc::Result r = songc::compile(text);
  std::cout << songc::report(r.facts);
  if (!r.ok) {
    for (const songc::Diagnostic& e : r.errors) std::cerr << songc::format(argv[1], e) << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << songc::emit(r.song, argv[1]);
  if (!out.flush()) {
    std::cerr << "songc: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
