// The inputs of a run: each one opened, told a .RAW image or a statistics
// file by its first bytes, and added to the summed statistics.
#pragma once
#include <string>

#include "cell_stats.h"

namespace palcut {

// Adds one input, a .RAW image or a statistics file, to the summed
// statistics. Every fault of the input ends the run with a message that
// names it.
void add_input(const std::string& name, CellStats& stats);

}  // namespace palcut
