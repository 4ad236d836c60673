#pragma once
#include <cstdio>

namespace palvex {

class RawImage;

// Writes the whole GIF87a stream for `color_count` colors (2..256, a power
// of two) and closes `out`. Ends the run for any other count, and when any
// write or the close fails.
void write_gif(RawImage& image, std::FILE* out, int color_count);

}  // namespace palvex
