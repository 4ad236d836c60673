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

// The memory of the pass's buffers and the lookup's tables together, by
// default ColorLookup::kTableBudget; the tables get what the buffers leave.
// Tests lower it so that whole conversions answer from candidate lists.
void set_answer_memory(std::size_t bytes);

}  // namespace palvex
