// The color record: one palette entry or one color to match, shared by
// every stage from the box averages to the pixel pass.
#pragma once
#include <algorithm>
#include <cstdint>

namespace palvex {

// One palette entry or one color to match. The index means something only in
// the palette, in candidate lists and in the result of a lookup.
struct ColorRecord {
  std::uint8_t index = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  constexpr ColorRecord() = default;
  // Each value contributes its low 8 bits.
  constexpr ColorRecord(int i, int r, int g, int b)
      : index(static_cast<std::uint8_t>(i & 0xFF)),
        red(static_cast<std::uint8_t>(r & 0xFF)),
        green(static_cast<std::uint8_t>(g & 0xFF)),
        blue(static_cast<std::uint8_t>(b & 0xFF)) {}
  constexpr ColorRecord(std::uint8_t r, std::uint8_t g, std::uint8_t b)
      : red(r), green(g), blue(b) {}

  // Channels clamped to 0..255; the index is not set.
  static constexpr ColorRecord clamped(int r, int g, int b) {
    return ColorRecord(clamp8(r), clamp8(g), clamp8(b));
  }
  static constexpr std::uint8_t clamp8(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }

  // Two records match when their colors are equal; the index is ignored.
  constexpr bool matches(const ColorRecord& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};

}  // namespace palvex
