// songc SONG OUT.inc: compiles the song notation into the player's tables, prints the
// song's facts, and fails (exit 1, nothing written) on any error or unmet expectation.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/songc/songc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: songc SONG OUT.inc\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "songc: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  songc::Result r = songc::compile(text.str());
  std::cout << songc::report(r.facts);
  if (!r.ok) {
    for (const std::string& e : r.errors) std::cerr << argv[1] << ": " << e << "\n";
    return 1;
  }
  std::string name = argv[1];
  size_t at = name.rfind("assets/");
  if (at != std::string::npos) name = name.substr(at);
  std::ofstream out(argv[2], std::ios::binary);
  out << songc::emit(r.song, name);
  if (!out.flush()) {
    std::cerr << "songc: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
