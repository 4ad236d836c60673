#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "cell_table.h"
#include "color_record.h"

namespace palvex {

// squares[i] = i * i, so no distance needs a multiplication.
extern const std::array<std::uint16_t, 256> squares;

// Squared distance of two colors; the indices play no part.
inline std::uint32_t distance2(const ColorRecord& a, const ColorRecord& b) {
  auto diff = [](std::uint8_t x, std::uint8_t y) { return x > y ? x - y : y - x; };
  return std::uint32_t{squares[static_cast<std::size_t>(diff(a.red, b.red))]} +
         squares[static_cast<std::size_t>(diff(a.green, b.green))] +
         squares[static_cast<std::size_t>(diff(a.blue, b.blue))];
}

// The entry of an m-entry list nearest to `color`; of equally near entries
// the first in list order. Stops at an exact match. m >= 1.
const ColorRecord& search_list(const ColorRecord* list, const ColorRecord& color, std::size_t m);

// True when `entry` lies within `radius` of one of the eight corner colors of
// the cell whose centre color is `centre`.
bool near_corner(const ColorRecord& centre, const ColorRecord& entry, std::uint32_t radius);

// Maps any color to the nearest palette entry. Each cell keeps the list of
// the palette entries that can be nearest to one of its colors, built on
// first use, so a lookup searches only a few entries and still gives the
// answer of a full search over the palette.
class ColorLookup {
 public:
  ColorLookup(const ColorRecord* palette_entries, std::int16_t size);
  // A run never destroys its lookup; this is for code that makes several.
  ~ColorLookup();
  ColorLookup(const ColorLookup&) = delete;
  ColorLookup& operator=(const ColorLookup&) = delete;

  // The list's copy of the nearest entry; valid as long as the lookup.
  const ColorRecord& nearest(const ColorRecord& color) {
    const unsigned r = color.red >> 3u, g = color.green >> 3u, b = color.blue >> 3u;
    ColorRecord*& list = lists.at(r, g, b);
    if (list == nullptr) build_candidates(color);
    return search_list(list, color, searched_count(counts[(r * 32 + g) * 32 + b]));
  }

  // Entries that a lookup searches in a list of m: m rounded up to whole
  // groups of four, the list being padded with copies of its last entry.
  static constexpr std::size_t searched_count(std::size_t m) { return (m + 3) & ~std::size_t{3}; }

  void build_candidates(const ColorRecord& color);

  CellTable<ColorRecord*> lists;
  std::unique_ptr<std::uint16_t[]> counts;
  const ColorRecord* palette;
  std::int16_t palette_size;
};

}  // namespace palvex
