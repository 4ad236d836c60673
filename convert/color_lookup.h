#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cell_table.h"
#include "color_record.h"

namespace palvex {

// The words of the nearest-color lookup:
// - entry: one palette color with its palette index (a ColorRecord);
// - cell: one of the 32x32x32 parts of color space whose colors share the
//   top five bits of each channel, 8x8x8 colors;
// - cube: one of the 64 parts of 2x2x2 colors of a cell;
// - list: a cell's candidate list, copies of the entries that can be
//   nearest to one of its colors, in palette order;
// - pool: the chunks (allocations) the lists are carved from.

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
//
// The lists are carved from chunks of one pool that holds at most
// `list_budget` entries (3 MiB by default), so their memory has a bound
// whatever the palette and the image. A list in the pool stays for the
// run. A cell met once the pool is spent builds its list in one of
// kSpareLists spare slots, shared by cell number, and builds it again when
// it is next met after another cell took the slot; a list is always built
// the same way, so the answers are the same.
class ColorLookup {
 public:
  static constexpr std::size_t kListBudget = std::size_t{3} << 18;  // entries: 3 MiB
  static constexpr std::size_t kChunkEntries = 16384;
  static constexpr std::size_t kSpareLists = 64;

  ColorLookup(const ColorRecord* palette_entries, std::int16_t size,
              std::size_t list_budget = kListBudget);
  // The run's lookup is owned by the representatives' state and released
  // when that is reset, at the start and at the end of a run.
  ~ColorLookup();
  ColorLookup(const ColorLookup&) = delete;
  ColorLookup& operator=(const ColorLookup&) = delete;

  // The nearest entry: the list's copy, or once the cell's cubes are
  // known, or when its list is in a spare slot, the palette's own entry
  // (same index and color); valid and unchanged as long as the lookup.
  const ColorRecord& nearest(const ColorRecord& color) {
    std::uint32_t answer;
    std::memcpy(&answer, &cubes[cube_number(color) * kCubeBytes], sizeof answer);
    if ((answer & 0xFFu) == 0) return search_cell(color);
    return palette[cube_answer(answer, color)];
  }

  // Entries that a lookup searches in a list of m: m rounded up to whole
  // groups of four, the list being padded with copies of its last entry.
  static constexpr std::size_t searched_count(std::size_t m) { return (m + 3) & ~std::size_t{3}; }

  void build_candidates(const ColorRecord& color);

  CellTable<ColorRecord*> lists;
  std::unique_ptr<std::uint16_t[]> counts;
  const ColorRecord* palette;
  std::int16_t palette_size;

  // Cubes, a cache in front of the list search with the same answers.
  // Once a cell has been searched kBusySearches times, each of its cubes
  // whose eight colors are answered by at most two entries records the
  // palette positions of both and which of its colors take the second, so
  // a lookup needs no distance at all. A cube that more entries share, and
  // every cube of a cell not yet busy, keeps the search. The table covers
  // every cell (6 MiB) and is allocated whole, so memory is the same for
  // every image.
  static constexpr std::size_t kCellCubes = 64;
  static constexpr std::size_t kCubeBytes = 3;
  static constexpr std::uint8_t kBusySearches = 32;
  static constexpr std::size_t cell_number(const ColorRecord& c) {
    return std::size_t{c.red} >> 3u << 10u | std::size_t{c.green} >> 3u << 5u |
           std::size_t{c.blue} >> 3u;
  }
  // The cell, then the cube within it.
  static constexpr std::size_t cube_number(const ColorRecord& c) {
    return cell_number(c) << 6u | (std::size_t{c.red} & 6u) << 3u |
           (std::size_t{c.green} & 6u) << 1u | (std::size_t{c.blue} & 6u) >> 1u;
  }
  // A cube's three bytes, read as one: the low byte has bit k clear when
  // color k of the cube (red, green, blue low bits as k's bits 2, 1, 0)
  // takes the second entry, and is 0 for "search"; then the palette
  // positions of the first and the second entry.
  static constexpr std::size_t cube_answer(std::uint32_t cube, const ColorRecord& c) {
    const std::uint32_t k = (c.red & 1u) << 2u | (c.green & 1u) << 1u | (c.blue & 1u);
    return cube >> (16u - ((cube >> k & 1u) << 3u)) & 0xFFu;
  }
  std::unique_ptr<std::uint8_t[]> cubes;     // kCubeBytes per cube, and one to spare
  std::unique_ptr<std::uint8_t[]> searches;  // per cell: searches so far, up to busy

  // Entries of the pool's chunks allocated so far: at most the budget.
  std::size_t pool_entries() const { return chunk_count_ * chunk_entries_; }

 private:
  // The design's search of the color's cell list, building the list on
  // first use; fills the cubes of a cell that has become busy.
  // Takes the color by value, so that the caller's color need not be
  // kept in memory for this rare call.
  const ColorRecord& search_cell(ColorRecord color);
  void fill_cubes(const ColorRecord& color);
  // Room for a list of `padded` entries for `cell`: from the pool while it
  // lasts, else the cell's spare slot, whose last cell loses its list.
  ColorRecord* list_space(std::size_t cell, std::size_t padded);
  ColorRecord* spare_list(std::size_t cell) const { return &spare_[cell % kSpareLists * kMaxList]; }
  std::uint8_t* spare_positions(std::size_t cell) const {
    return &spare_position_[cell % kSpareLists * kMaxList];
  }

  static constexpr std::size_t kMaxList = 256;
  static constexpr std::uint16_t kNoCell = 0xFFFF;
  std::size_t list_budget_;
  std::size_t chunk_entries_;
  std::unique_ptr<std::unique_ptr<ColorRecord[]>[]> chunks_;  // budget / chunk size of them
  std::size_t chunk_count_ = 0;
  ColorRecord* pool_next_ = nullptr;
  std::size_t pool_free_ = 0;
  std::unique_ptr<ColorRecord[]> spare_;  // kSpareLists lists of kMaxList entries
  // Per spare slot: the cell whose list it holds, and each entry's palette
  // position, so that an answer from a slot can be the palette's own entry
  // and stay valid when the slot is taken.
  std::array<std::uint16_t, kSpareLists> spare_cell_{};
  std::unique_ptr<std::uint8_t[]> spare_position_;
};

}  // namespace palvex
