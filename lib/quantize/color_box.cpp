// The color box: shrinking to the occupied cells, weighing and the median split.
#include "quantize/color_box.h"

#include "common/diagnostics.h"
#include "quantize/histogram.h"

namespace palvex {
namespace {

unsigned coord(const CellCorner& c, int axis) {
  return axis == 0 ? c.red : axis == 1 ? c.green : c.blue;
}

void set_coord(CellCorner& c, int axis, unsigned v) {
  auto value = static_cast<std::uint8_t>(v);
  if (axis == 0)
    c.red = value;
  else if (axis == 1)
    c.green = value;
  else
    c.blue = value;
}

[[noreturn]] void invalid_box() { fatal("Fatal error: instantiated invalid ColorBox\n", -1); }

}  // namespace

ColorBox::ColorBox(const CellCorner& lo_corner, const CellCorner& hi_corner, Histogram* source)
    : lo(lo_corner), hi(hi_corner), histogram(source) {
  compute_volume();
  shrink();
  if (lo.red >= hi.red || lo.green >= hi.green || lo.blue >= hi.blue) invalid_box();
  count_pixels();
  if (pixel_count == 0) invalid_box();
}

void ColorBox::compute_volume() {
  volume = (hi.red - lo.red) * (hi.green - lo.green) * (hi.blue - lo.blue);
}

void ColorBox::shrink() {
  // Start inside out and widen to every occupied cell met.
  CellCorner new_lo = hi;
  CellCorner new_hi = lo;
  for (unsigned r = lo.red; r < hi.red; ++r) {
    for (unsigned g = lo.green; g < hi.green; ++g) {
      const std::int64_t* row = histogram->row(r, g);
      for (unsigned b = lo.blue; b < hi.blue; ++b) {
        if (row[b] == 0) continue;
        if (r < new_lo.red) new_lo.red = static_cast<std::uint8_t>(r);
        if (g < new_lo.green) new_lo.green = static_cast<std::uint8_t>(g);
        if (b < new_lo.blue) new_lo.blue = static_cast<std::uint8_t>(b);
        if (r > new_hi.red) new_hi.red = static_cast<std::uint8_t>(r);
        if (g > new_hi.green) new_hi.green = static_cast<std::uint8_t>(g);
        if (b > new_hi.blue) new_hi.blue = static_cast<std::uint8_t>(b);
      }
    }
  }
  ++new_hi.red;
  ++new_hi.green;
  ++new_hi.blue;
  lo = new_lo;
  hi = new_hi;
  compute_volume();
}

void ColorBox::count_pixels() {
  std::int64_t total = 0;
  for (unsigned r = lo.red; r < hi.red; ++r)
    for (unsigned g = lo.green; g < hi.green; ++g) {
      const std::int64_t* row = histogram->row(r, g);
      for (unsigned b = lo.blue; b < hi.blue; ++b) total += row[b];
    }
  pixel_count = total;
}

std::int64_t ColorBox::slab_count(int axis, unsigned i) const {
  CellCorner from = lo;
  CellCorner to = hi;
  set_coord(from, axis, i);
  set_coord(to, axis, i + 1);
  std::int64_t total = 0;
  for (unsigned r = from.red; r < to.red; ++r)
    for (unsigned g = from.green; g < to.green; ++g) {
      const std::int64_t* row = histogram->row(r, g);
      for (unsigned b = from.blue; b < to.blue; ++b) total += row[b];
    }
  return total;
}

std::int16_t ColorBox::split(ColorBox** first, ColorBox** second) const {
  if (volume == 1) return -1;

  // 1. The longest side; equal extents go to red, then green.
  int axis = 0;
  int extent = hi.red - lo.red;
  if (hi.green - lo.green > extent) {
    axis = 1;
    extent = hi.green - lo.green;
  }
  if (hi.blue - lo.blue > extent) axis = 2;
  const unsigned low = coord(lo, axis);
  const unsigned high = coord(hi, axis);

  // 2. The first slab at which the running count passes half the pixels;
  // when none before the last does, the last slab alone is the second box.
  const std::int64_t half = pixel_count >> 1;
  std::int64_t running = 0;
  unsigned i = low;
  bool passed = false;
  for (; i < high - 1; ++i) {
    running += slab_count(axis, i);
    if (running > half) {
      passed = true;
      break;
    }
  }
  if (!passed) i = high - 2;
  const unsigned s = i + 1;

  // 3. Both halves go through the constructor and so are shrunk at once.
  CellCorner first_hi = hi;
  set_coord(first_hi, axis, s);
  CellCorner second_lo = lo;
  set_coord(second_lo, axis, s);
  *first = new ColorBox(lo, first_hi, histogram);
  *second = new ColorBox(second_lo, hi, histogram);
  return 0;
}

}  // namespace palvex
