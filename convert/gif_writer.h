#pragma once
#include <cstdint>
#include <cstdio>

namespace palvex {

class RawImage;

// Writes the whole GIF87a stream for `color_count` colors (2..256, a power
// of two) and closes `out`. Ends the run for any other count, and when any
// write or the close fails.
int write_gif(RawImage& image, std::FILE* out, int color_count);

int write_gif_stream(std::FILE* out, std::uint16_t width, std::uint16_t height, int background,
                     int bits, const std::int16_t* red, const std::int16_t* green,
                     const std::int16_t* blue, RawImage& source);

// The encoder's pixel supplier: the next index, or -1 when all are given.
int fetch_pixel(RawImage& source);

// Two bytes, low byte first.
void put_le16(std::uint16_t value, std::FILE* out);

}  // namespace palvex
