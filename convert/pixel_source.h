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
// With diffusion the indices of a scanline are found together, when its
// record is read, and next_pixel then hands them out one at a time; without,
// next_pixel finds each as it is asked for. Each pixel waits for the
// error of the one on its left, so with diffusion the pass works on kBand
// scanlines at once: their records are read together (each once, in order),
// and a pixel of each is found in turn, every scanline one column behind the
// one above it, which has by then passed it all its errors. The chains of
// the scanlines then overlap instead of following one another. That takes
// kBand records and kBand + 1 error rows; the buffers belong to the pass and
// the RawImage fields point into them. The share of the pixel on the left
// is carried to the next pixel directly; the rows gather what goes below.
void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first);
inline int next_pixel(RawImage& image);
void end_pixels(RawImage& image);

// Scanlines found together with diffusion.
constexpr std::size_t kBand = 2;

// A pixel's error in each channel, or a share of it.
struct Shares {
  int red = 0, green = 0, blue = 0;
};

// Adds the errors carried to a pixel to its color: what the scanline above
// passed on, at `errors` and a plane (`width`) and two planes after it, and
// `left`, the share of the pixel on its left.
inline void apply_error(const std::int16_t* errors, std::size_t width, const Shares& left,
                        ColorRecord& color);
// Hands the pixel's quantization error on to the two pixels below it, in
// `next` at the pixel's red cell (the one below-right only if `has_right`),
// and returns the share of the pixel on its right (none for the last).
inline Shares spread_error(std::int16_t* next, std::size_t width, bool has_right,
                           const ColorRecord& color, const ColorRecord& match);

// Once per scanline: the next scanline's indices, from the band already
// found or from a band read now.
void next_record(RawImage& image);

// A channel plus its carried error: an arithmetic shift, which rounds
// towards minus infinity unlike a division, then limited to 0..255. An
// error that shifts to 0 leaves the value as it is.
inline std::uint8_t with_error(std::uint8_t value, int error) {
  return ColorRecord::clamp8(value + (error >> 3));
}

inline void apply_error(const std::int16_t* errors, std::size_t width, const Shares& left,
                        ColorRecord& color) {
  color.red = with_error(color.red, errors[0] + left.red);
  color.green = with_error(color.green, errors[width] + left.green);
  color.blue = with_error(color.blue, errors[2 * width] + left.blue);
}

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

inline int next_pixel(RawImage& image) {
  const std::size_t w = image.width;
  // A used-up record: the next scanline.
  if (image.position == w + 2) next_record(image);
  if (image.dither != 0) return image.indices[image.position++ - 2];

  // Without diffusion a pixel needs nothing from its neighbours, and one of
  // the color of the last match needs no lookup.
  const std::uint8_t* p = image.record + image.position++;
  const ColorRecord color(p[0], p[w], p[2 * w]);
  if (!color.matches(image.cache)) image.cache = image.lookup->nearest(color);
  return image.cache.index;
}

}  // namespace palvex
