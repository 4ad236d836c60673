// The GIF writer: the last stage. Writes the GIF87a stream around the LZW
// data of the indices that the pixel pass delivers.
#pragma once
#include <cstdio>

#include "common/color_map.h"

namespace palvex {

class RawImage;

// Writes the whole GIF87a stream for `color_count` colors (2..256, a power
// of two), its color table the first `color_count` entries of `map`, and
// flushes `out`, which the caller closes. Ends the run for any other count,
// and when any write or the flush fails.
void write_gif(RawImage& image, std::FILE* out, int color_count, const ColorMap& map);

}  // namespace palvex
