#pragma once
#include <cstdint>

#include "color_record.h"

namespace palvex {

class ColorLookup;
class RawImage;

// The pixel pass: reads the file a third time and delivers the palette index
// of every pixel in file order, optionally diffusing each pixel's error 3/8
// to the right, 3/8 below and 2/8 below-right.
void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first);
int next_pixel(RawImage& image);
void end_pixels(RawImage& image);

// Adds the errors carried to the pixel at `position` to its color.
void apply_error(const RawImage& image, ColorRecord& color);
// Hands the pixel's quantization error on to its neighbours.
void spread_error(RawImage& image, const ColorRecord& color, const ColorRecord& match);

}  // namespace palvex
