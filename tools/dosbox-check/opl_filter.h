// The chip writes that DOSBox's raw OPL capture keeps, from all the writes a program made.
#pragma once

#include <vector>

#include "tools/dosbox-check/dro.h"

namespace dosbox {

// `writes` as the capture keeps them when it is started before the program's first note:
// nothing before the first key-on (a write to B0h-B8h with bit 5 set), which is preceded
// by every register that is not 0 at that moment except B0h-B8h, in ascending order; after
// it, only writes that change a register. The timer registers 02h-04h are never kept.
std::vector<OplWrite> as_captured(const std::vector<OplWrite>& writes);

}  // namespace dosbox
