// The arithmetic of error diffusion: for the pixel pass's plain path (the
// SSE2 path does the same arithmetic in its lanes) and its tests.
#pragma once
#include <cstdint>

#include "common/color_record.h"

namespace palvex {

// A channel plus its carried error: an arithmetic shift, which rounds
// towards minus infinity unlike a division, then limited to 0..255. An
// error that shifts to 0 leaves the value as it is.
inline std::uint8_t with_error(std::uint8_t value, int error) {
  return ColorRecord::clamp8(value + (error >> 3));
}

}  // namespace palvex
