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
//
// The indices of a scanline are found together, when its record is read:
// each pixel waits for the error of the one on its left, and a loop of its
// own over the scanline keeps that chain short. next_pixel then hands them
// out one at a time. The buffers (record, error rows, indices) belong to the
// pass; the RawImage fields point into them.
void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first);
inline int next_pixel(RawImage& image);
void end_pixels(RawImage& image);

// Adds the errors carried to the pixel at `position` to its color.
inline void apply_error(const RawImage& image, ColorRecord& color);
// Hands the pixel's quantization error on to its neighbours.
inline void spread_error(RawImage& image, const ColorRecord& color, const ColorRecord& match);

// Once per scanline: reads the next record, with error diffusion makes the
// errors gathered for it the current row and empties the other, and finds
// the indices of its pixels.
void next_record(RawImage& image);

// A channel plus its carried error: an arithmetic shift, which rounds
// towards minus infinity unlike a division, then limited to 0..255. An
// error that shifts to 0 leaves the value as it is.
inline std::uint8_t with_error(std::uint8_t value, std::int16_t error) {
  return ColorRecord::clamp8(value + (error >> 3));
}

inline void apply_error(const RawImage& image, ColorRecord& color) {
  const std::size_t w = image.width;
  const std::int16_t* e = image.cur_errors + image.position;
  color.red = with_error(color.red, e[0]);
  color.green = with_error(color.green, e[w]);
  color.blue = with_error(color.blue, e[2 * w]);
}

inline void spread_error(RawImage& image, const ColorRecord& color, const ColorRecord& match) {
  const std::size_t w = image.width;
  const bool has_right = image.position - 2 + 1 < w;
  const int diffs[3] = {color.red - match.red, color.green - match.green, color.blue - match.blue};
  for (std::size_t c = 0; c < 3; ++c) {
    // A difference of 0 adds 0: no test needed.
    const int d = diffs[c];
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
  // A used-up record: the next one, and the indices of its pixels.
  if (image.position == std::size_t{image.width} + 2) next_record(image);
  return image.indices[image.position++ - 2];
}

}  // namespace palvex
