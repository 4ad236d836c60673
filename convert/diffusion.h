#pragma once
// The arithmetic of error diffusion, for the pixel pass and its tests only.
#include <cstddef>
#include <cstdint>

#include "color_record.h"

namespace palvex {

// A pixel's error in each channel, or a share of it.
struct Shares {
  int red = 0, green = 0, blue = 0;
};

// A channel plus its carried error: an arithmetic shift, which rounds
// towards minus infinity unlike a division, then limited to 0..255. An
// error that shifts to 0 leaves the value as it is.
inline std::uint8_t with_error(std::uint8_t value, int error) {
  return ColorRecord::clamp8(value + (error >> 3));
}

// Adds the errors carried to a pixel to its color: what the scanline above
// passed on, at `errors` and a plane (`width`) and two planes after it, and
// `left`, the share of the pixel on its left.
inline void apply_error(const std::int16_t* errors, std::size_t width, const Shares& left,
                        ColorRecord& color) {
  color.red = with_error(color.red, errors[0] + left.red);
  color.green = with_error(color.green, errors[width] + left.green);
  color.blue = with_error(color.blue, errors[2 * width] + left.blue);
}

// Hands the pixel's quantization error on to the two pixels below it, in
// `next` at the pixel's red cell (the one below-right only if `has_right`),
// and returns the share of the pixel on its right (none for the last).
inline Shares spread_error(std::int16_t* next, std::size_t width, bool has_right,
                           const ColorRecord& color, const ColorRecord& match) {
  // A difference of 0 adds 0: no test needed.
  const int diffs[3] = {color.red - match.red, color.green - match.green, color.blue - match.blue};
  for (std::size_t c = 0; c < 3; ++c) {
    std::int16_t* below = next + c * width;
    below[0] = static_cast<std::int16_t>(below[0] + 3 * diffs[c]);
    if (has_right) below[1] = static_cast<std::int16_t>(below[1] + 2 * diffs[c]);
  }
  if (!has_right) return {};
  return {3 * diffs[0], 3 * diffs[1], 3 * diffs[2]};
}

}  // namespace palvex
