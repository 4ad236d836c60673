// A cell's statistics, what a palette is computed from when the pixels are
// gone: its pixel count and their channel sums. They add up, so the cells of
// many images are the cell-by-cell sums of each image's.
#pragma once
#include <cstdint>

namespace palvex {

// One cell: how many pixels fall into it and the sums of their red, green
// and blue. With at most 2^55 pixels in all, every count and sum of a cell or
// of a group of cells fits a signed 64-bit value.
struct CellSums {
  std::uint64_t count = 0;
  std::uint64_t red = 0;
  std::uint64_t green = 0;
  std::uint64_t blue = 0;
};

}  // namespace palvex
