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
// The indices of a scanline are found together, when its record is read,
// and are then handed out in order. Each pixel waits for the error of the
// one on its left, so with diffusion the pass works on two scanlines at
// once: their records are read together (each once, in order), and a pixel
// of each is found in turn, the second scanline one column behind the
// first, which has by then passed it all its errors. The two chains then
// overlap instead of following one another. The records, the indices and
// the error rows belong to the pass.
void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first);
// The index of the next pixel.
int next_pixel(RawImage& image);
// The indices of the next `count` pixels, into `out`: what `count` calls of
// next_pixel would give.
void next_pixels(RawImage& image, std::uint8_t* out, std::size_t count);
void end_pixels(RawImage& image);

}  // namespace palvex
