// The pixel pass, the third and last read of the input: the palette index of
// every pixel, with or without error diffusion, for the GIF writer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/color_record.h"
#include "mapping/color_lookup.h"
#include "raw/raw_image.h"

namespace palvex {

// The pixel pass: reads the file a third time and delivers the palette index
// of every pixel in file order, optionally diffusing each pixel's error 3/8
// to the right, 3/8 below and 2/8 below-right.
//
// The indices of a scanline are found together, when its record is read,
// and are then handed out in order. Each pixel with diffusion waits for
// the error of the one on its left, so the pass then finds several
// scanlines at once, as a wavefront; each record is still read once and
// in order. The records, the indices and the error rows belong to the pass.
void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first);
// The index of the next pixel.
int next_pixel(RawImage& image);
// The indices of the next `count` pixels, into `out`: what `count` calls of
// next_pixel would give.
void next_pixels(RawImage& image, std::uint8_t* out, std::size_t count);
void end_pixels(RawImage& image);

// Bytes of the pass's buffers for `image`: the lookup's maker gives its
// tables what these leave of the memory for answers.
std::size_t pixel_pass_bytes(const RawImage& image);

}  // namespace palvex
