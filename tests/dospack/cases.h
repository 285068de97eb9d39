// The packer's test inputs, each made to reach a part of the format: the unit test packs
// and unpacks them, and dospack_inputs writes them as programs for the unpacker's own test
// in Bochs (tests/dos/bochs-test.sh unpacker).
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/dospack/pack.h"

namespace dospack_cases {

using dospack::Bytes;

inline Bytes random_bytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)(rng() % (uint32_t)alphabet);
  return b;
}

inline Bytes text(size_t n) {
  const std::string words[] = {"the ", "intro ", "runs ", "on ", "a ", "386 ", "with ", "VGA. "};
  std::mt19937 rng(7);
  Bytes b;
  while (b.size() < n)
    for (char c : words[rng() % 8]) b.push_back((uint8_t)c);
  b.resize(n);
  return b;
}

inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  Bytes data;
  size_t most;  // the stream may be no longer
};

inline std::vector<Case> cases() {
  // Offsets past 64 KB: a block of random bytes again 70,000 bytes on.
  Bytes block = random_bytes(2000, 3);
  Bytes far_copy = cat(cat(block, text(68000)), block);
  // Three sources taken in turn: each match names one of the last three offsets.
  Bytes a = random_bytes(300, 4), b = random_bytes(300, 5), c = random_bytes(300, 6);
  Bytes turns = cat(cat(a, b), c);
  std::mt19937 rng(8);
  for (int k = 0; k < 200; ++k) {
    const Bytes& from = k % 3 == 0 ? a : k % 3 == 1 ? b : c;
    size_t at = rng() % 280;
    turns.insert(turns.end(), from.begin() + (long)at, from.begin() + (long)at + 12);
  }
  Bytes runs;
  for (int k = 0; k < 40; ++k) runs.insert(runs.end(), 1 + (size_t)k * 97, (uint8_t)k);
  return {
      {"empty", {}, 48},
      {"one byte", {0x42}, 48},
      {"two bytes", {0, 0}, 48},
      {"zeros past the longest match", Bytes(100000, 0), 200},
      {"a run of one byte value after another", runs, 600},
      {"period three", cat(Bytes{1, 2, 3}, Bytes(9000, 0)), 200},
      {"text", text(20000), 6000},
      {"random bytes", random_bytes(5000, 1), 5000 + 5000 / 16 + 400},
      {"few symbols", random_bytes(8000, 2, 4), 2400},
      {"a copy 70000 bytes back", far_copy, 2000 + 68000 / 3 + 100},
      {"three sources in turn", turns, 3000},
      {"text, then random bytes of a few values, then text",
       cat(cat(text(6000), random_bytes(6000, 9, 8)), text(6000)), 6500},
  };
}

}  // namespace dospack_cases
