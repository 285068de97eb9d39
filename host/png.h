// Pictures as PNG files, for the capture program.
#pragma once

#include <cstdint>
#include <filesystem>

#include "machine/machine.h"

namespace host {

// Writes `picture` (RGB, width x height) as an 8-bit RGB PNG. False on any failure.
bool write_png(const std::filesystem::path& path, const pc::Picture& picture);

}  // namespace host
