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
    // A cell with an answer table remembers the answer for each of its colors.
    const std::size_t cell = cell_number(color);
    const std::size_t slot = answer_slots[cell];
    if (slot != 0) {
      const std::uint8_t offset = answers[(slot - 1) * kCellColors + color_in_cell(color)];
      if (offset != kUnknown) return answer_lists[slot - 1][offset];
    }
    return search_cell(color);
  }

  // Entries that a lookup searches in a list of m: m rounded up to whole
  // groups of four, the list being padded with copies of its last entry.
  static constexpr std::size_t searched_count(std::size_t m) { return (m + 3) & ~std::size_t{3}; }

  void build_candidates(const ColorRecord& color);

  CellTable<ColorRecord*> lists;
  std::unique_ptr<std::uint16_t[]> counts;
  const ColorRecord* palette;
  std::int16_t palette_size;

  // Answer tables, a cache in front of the list search with the same
  // answers: the first kAnswerCells cells searched (2 MiB) each get a table
  // of the list position of the answer for each of their 512 colors, filled
  // as the colors come; the others are searched every time. Which cells get
  // one depends on the colors met, not on how often, so a taller image of
  // the same colors needs no more memory.
  static constexpr std::size_t kAnswerCells = 4096;
  static constexpr std::size_t kCellColors = 512;
  static constexpr std::uint8_t kUnknown = 0xFF;  // no list of fewer than 256 has it
  static constexpr std::size_t cell_number(const ColorRecord& c) {
    return std::size_t{c.red} >> 3u << 10u | std::size_t{c.green} >> 3u << 5u |
           std::size_t{c.blue} >> 3u;
  }
  static constexpr std::size_t color_in_cell(const ColorRecord& c) {
    return (std::size_t{c.red} & 7u) << 6u | (std::size_t{c.green} & 7u) << 3u |
           (std::size_t{c.blue} & 7u);
  }
  std::unique_ptr<std::uint16_t[]> answer_slots;  // per cell: table number + 1, or 0
  std::unique_ptr<std::uint8_t[]> answers;        // kAnswerCells tables, touched as used
  std::unique_ptr<const ColorRecord*[]> answer_lists;
  std::size_t answer_cells = 0;

 private:
  // The design's search of the color's cell list, building the list on
  // first use; records the answer when the cell has a table.
  const ColorRecord& search_cell(const ColorRecord& color);
};

}  // namespace palvex
