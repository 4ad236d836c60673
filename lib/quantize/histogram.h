// The histogram and its pass, the first over the input: how many pixels fall
// into each cell of color space, and a check of every record's number.
#pragma once
#include <cstdint>

#include "common/cell_table.h"

namespace palvex {

class RawImage;

// How many pixels fall into each 8x8x8 cell of color space. Counts are 64-bit
// so that any image up to 65535x65535 is counted exactly.
class Histogram {
 public:
  // Every count 0; ends the run when memory runs out.
  Histogram();

  std::int64_t count(unsigned red, unsigned green, unsigned blue) const {
    return cells.at(red, green, blue);
  }
  void increment(unsigned red, unsigned green, unsigned blue) { ++cells.at(red, green, blue); }
  // The row of blue counts for one (red, green) pair.
  const std::int64_t* row(unsigned red, unsigned green) const { return cells.row(red, green); }

  CellTable<std::int64_t> cells;
};

// The histogram pass: reads the whole file, checks that record i carries
// scanline number i, and counts every pixel into its cell.
void HistImage(RawImage& image, Histogram& histogram);

}  // namespace palvex
