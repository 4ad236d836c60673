// The arithmetic of error diffusion: for the pixel pass's plain path (the
// SSE2 path does the same arithmetic in its lanes) and its tests.
#pragma once
#include <cstdint>

#include "common/color_record.h"

namespace palvex {

// -d: a channel plus its carried error, the sum of the eighths it received:
// an arithmetic shift, which rounds towards minus infinity unlike a
// division, then limited to 0..255. An error that shifts to 0 leaves the
// value as it is.
inline std::uint8_t with_error(std::uint8_t value, int error) {
  return ColorRecord::clamp8(value + (error >> 3));
}

// -s: the share of `eighths`/8 of a channel's error, truncated towards zero
// on its own as an integer division does: 3/8 of 2 is 0, 3/8 of -3 is -1.
inline int stable_share(int eighths, int error) { return eighths * error / 8; }

// -s: a channel plus the sum of the shares it received, limited to 0..255.
inline std::uint8_t with_shares(std::uint8_t value, int shares) {
  return ColorRecord::clamp8(value + shares);
}

}  // namespace palvex
