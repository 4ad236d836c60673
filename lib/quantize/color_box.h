// The color box: one box of cells of the median cut, shrunk to its occupied
// cells, weighed by their pixels and split at its median.
#pragma once
#include <cstdint>

namespace palvex {

class Histogram;

// One corner of a box, in cell coordinates.
struct CellCorner {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// An axis-aligned box of cells, shrunk to the occupied cells it holds and
// weighed by their pixels. Each finished box becomes one palette entry.
class ColorBox {
 public:
  // Shrinks the box at once; ends the run if the region holds no pixels.
  ColorBox(const CellCorner& lo_corner, const CellCorner& hi_corner, Histogram* source);

  // -1 for a single-cell box (the out-parameters are left alone); otherwise
  // 0, with two new boxes that belong to the caller.
  std::int16_t split(ColorBox** first, ColorBox** second) const;

  CellCorner lo;  // inclusive
  CellCorner hi;  // exclusive
  std::int32_t volume = 0;
  std::int64_t pixel_count = 0;
  Histogram* histogram = nullptr;
  // Sums of the box's pixels during the second pass, then its average color.
  std::int64_t red_sum = 0;
  std::int64_t green_sum = 0;
  std::int64_t blue_sum = 0;
  std::int64_t avg_by = 0;
  std::uint16_t index = 0;

 private:
  // The constructor's steps: the box shrunk to its occupied cells, then
  // weighed.
  void shrink();
  void count_pixels();
  void compute_volume();
  // Pixels in the cells whose coordinate on `axis` is `i` (0 red, 1 green, 2 blue).
  std::int64_t slab_count(int axis, unsigned i) const;
};

}  // namespace palvex
