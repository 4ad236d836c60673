// The run's summed statistics: the table of the cells and the pixel total.
#include "cell_stats.h"

#include <new>

#include "common/diagnostics.h"

namespace palcut {

CellStats::CellStats() : cells_(new (std::nothrow) CellSums[kCells]()) {
  if (!cells_) palvex::fatal("Out of memory allocating the cell table\n", 1);
}

bool CellStats::reserve(std::uint64_t count) {
  if (count > kMaxPixels - pixels_) return false;
  pixels_ += count;
  return true;
}

void too_many_pixels(const std::string& name) {
  palvex::fatal(name + ": more than 2^55 pixels in all the inputs\n", 1);
}

}  // namespace palcut
