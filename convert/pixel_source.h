#pragma once
#include <cstddef>
#include <cstdint>

#include "color_lookup.h"
#include "color_record.h"
#include "raw_image.h"

namespace palvex {

// The pixel pass: reads the file a third time and delivers the palette index
// of every pixel in file order, optionally diffusing each pixel's error 3/8
// to the right, 3/8 below and 2/8 below-right.
void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first);
inline int next_pixel(RawImage& image);
void end_pixels(RawImage& image);

// Adds the errors carried to the pixel at `position` to its color.
inline void apply_error(const RawImage& image, ColorRecord& color);
// Hands the pixel's quantization error on to its neighbours.
inline void spread_error(RawImage& image, const ColorRecord& color, const ColorRecord& match);

// Once per scanline: reads the next record and, with error diffusion, makes
// the errors gathered for it the current row and empties the other.
void next_record(RawImage& image);

// The per-pixel steps are inline: the GIF writer's encoding loop calls them
// for every pixel of the image.

inline void apply_error(const RawImage& image, ColorRecord& color) {
  const std::size_t w = image.width;
  const std::int16_t* e = image.cur_errors + image.position;
  auto apply = [](std::uint8_t& value, std::int16_t error) {
    // An arithmetic shift: rounds towards minus infinity, unlike a division.
    const int s = error >> 3;
    if (s != 0) value = ColorRecord::clamp8(value + s);
  };
  apply(color.red, e[0]);
  apply(color.green, e[w]);
  apply(color.blue, e[2 * w]);
}

inline void spread_error(RawImage& image, const ColorRecord& color, const ColorRecord& match) {
  const std::size_t w = image.width;
  const bool has_right = image.position - 2 + 1 < w;
  const int diffs[3] = {color.red - match.red, color.green - match.green, color.blue - match.blue};
  for (std::size_t c = 0; c < 3; ++c) {
    const int d = diffs[c];
    if (d == 0) continue;
    const std::size_t cell = image.position + c * w;
    auto add = [](std::int16_t& target, int share) {
      target = static_cast<std::int16_t>(target + share);
    };
    if (has_right) add(image.cur_errors[cell + 1], 3 * d);
    add(image.next_errors[cell], 3 * d);
    if (has_right) add(image.next_errors[cell + 1], 2 * d);
  }
}

inline int next_pixel(RawImage& image) {
  const std::size_t w = image.width;
  // 1. A used-up record: the next one, and the errors gathered for it.
  if (image.position == w + 2) next_record(image);

  // 2. The pixel's color from the three planes.
  const std::uint8_t* p = image.record + image.position;
  ColorRecord color(p[0], p[w], p[2 * w]);

  // 3. Without diffusion, a pixel of the last match's color needs no lookup.
  if (image.dither == 0) {
    if (!color.matches(image.cache)) image.cache = image.lookup->nearest(color);
    ++image.position;
    return image.cache.index;
  }

  apply_error(image, color);
  const ColorRecord& match = image.lookup->nearest(color);
  spread_error(image, color, match);
  ++image.position;
  return match.index;
}

}  // namespace palvex
