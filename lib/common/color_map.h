// The color map: the palette's colors by palette index, from which the GIF
// color table is written. Shared by the palette store, which fills it, and
// the GIF writer, which writes it.
#pragma once
#include <array>
#include <cstdint>

namespace palvex {

// Palette colors by index, zero past the last index in use; the GIF color
// table is written from their low bytes.
struct ColorMap {
  std::array<std::int16_t, 256> red{};
  std::array<std::int16_t, 256> green{};
  std::array<std::int16_t, 256> blue{};
};

}  // namespace palvex
