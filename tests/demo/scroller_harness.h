// Runs pieces of the scroller inside the emulated PC, and reads back what reached the band.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "demo/demo.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace scroller_test {

// Calls `body` inside Machine::run, so that the platform calls reach `machine`.
void RunIn(pc::Machine& machine, std::function<void()> body);

// The scroller's globals as they are at load; the font segment is left alone.
void ResetScroller();

// A font file whose bytes are all different from their neighbours: byte i = (i * 7 + i / 251).
std::vector<BYTE> PatternFont(size_t size);

// A fresh empty directory for one test.
std::filesystem::path TempDir(const char* name);
void WriteFile(const std::filesystem::path& path, const std::vector<BYTE>& bytes);

// Machine options whose current directory is a fresh one named `name`, holding `font` as
// VELTROK.FNT.
pc::Options WithFont(const char* name, const std::vector<BYTE>& font);

// Pixel x of page row `row` of the page at `page`, as video memory holds it.
BYTE Pixel(pc::Machine& machine, WORD page, int row, int x);

}  // namespace scroller_test
