#pragma once
#include <cstdio>

namespace palvex {

// Returns the next pixel (0..255, below the clear code) or -1 at the end.
using PixelSupplier = int (*)(void* source);

// Writes the image's LZW data sub-blocks: variable-width codes of up to 12
// bits, packed least significant bit first, in sub-blocks of up to 254
// bytes. The stream starts with a clear code and restarts with one as soon
// as all 4096 codes are in use. Ends the run if any write to `out` failed.
// The writer adds the block terminator.
void lzw_encode(int initial_width, std::FILE* out, PixelSupplier supplier, void* source);

}  // namespace palvex
