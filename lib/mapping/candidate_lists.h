// Candidate lists: for any cell, the palette entries that can be nearest to
// one of its colors, in palette order, and the search of such a list; the
// design's answer, which every faster path must agree with.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/cell_table.h"
#include "common/cells.h"
#include "common/color_record.h"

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

// For tests: the twins of search_list, with the same answers. The plain one
// is compiled in every build, the SSE2 one in a build for SSE2; that one
// takes four entries at a time while m is 4 to 256, and the entries after
// the last whole group of four (or all of a list of another length) as the
// plain one does.
const ColorRecord& search_list_plain(const ColorRecord* list, const ColorRecord& color,
                                     std::size_t m);
#if defined(__SSE2__)
const ColorRecord& search_list_sse2(const ColorRecord* list, const ColorRecord& color,
                                    std::size_t m);
#endif

// search_list(list, color, m): the entry of an m-entry list nearest to
// `color`; of equally near entries the first in list order. Stops at an
// exact match. m >= 1. The SSE2 twin in a build for SSE2, else the plain one.
#if defined(__SSE2__)
inline constexpr auto& search_list = search_list_sse2;
#else
inline constexpr auto& search_list = search_list_plain;
#endif

// True when `entry` lies within `radius` of one of the eight corner colors of
// the cell whose centre color is `centre`.
bool near_corner(const ColorRecord& centre, const ColorRecord& entry, std::uint32_t radius);

// The candidate list of `cell` over the n-entry palette: the palette
// positions, in palette order, of the entries within the radius of one of
// the cell's corners, the radius being the largest squared distance from a
// corner to the entry nearest the cell's centre. Returns how many (1..n).
std::size_t build_candidates(const ColorRecord* palette, std::size_t n, std::size_t cell,
                             std::uint8_t (&positions)[256]);

// The lists of the cells that are answered by searching them. They are
// carved from chunks of one pool that holds at most `budget` entries, so
// their memory has a bound whatever the palette and the image. A list in
// the pool stays for the life of the lists. A cell met once the pool is
// spent builds its list in one of kSpareLists spare slots, shared by cell
// number, and builds it again when it is next met after another cell took
// the slot; a list is always built the same way, so the answers are the
// same.
class CandidateLists {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{1} << 17;  // entries: 512 KiB
  static constexpr std::size_t kChunkEntries = 16384;
  static constexpr std::size_t kSpareLists = 64;

  CandidateLists(const ColorRecord* palette, std::size_t n, std::size_t budget = kDefaultBudget);
  ~CandidateLists();
  CandidateLists(const CandidateLists&) = delete;
  CandidateLists& operator=(const CandidateLists&) = delete;

  // The palette's entry nearest to `color`, found by a search of the list of
  // its cell, which is built first when the cell has none.
  const ColorRecord& nearest(const ColorRecord& color);

  // Entries that a search reads in a list of m: m rounded up to whole groups
  // of four, the list being padded with copies of its last entry.
  static constexpr std::size_t searched_count(std::size_t m) { return (m + 3) & ~std::size_t{3}; }

  // For tests: entries of the pool's chunks allocated so far (at most the
  // budget).
  std::size_t pool_entries() const { return chunk_count_ * chunk_entries_; }

 private:
  static constexpr std::size_t kMaxList = 256;
  static constexpr std::uint16_t kNoCell = 0xFFFF;

  // Room for a list of `padded` entries for `cell`: from the pool while it
  // lasts, else the cell's spare slot, whose last cell loses its list.
  ColorRecord* list_space(std::size_t cell, std::size_t padded);
  ColorRecord* spare_list(std::size_t cell) const { return &spare_[cell % kSpareLists * kMaxList]; }
  std::uint8_t* spare_positions(std::size_t cell) const {
    return &spare_position_[cell % kSpareLists * kMaxList];
  }
  void build(std::size_t cell);
  ColorRecord*& list_of(std::size_t cell) {
    return lists_.at(cell_red(cell), cell_green(cell), cell_blue(cell));
  }
  ColorRecord* list_of(std::size_t cell) const {
    return lists_.at(cell_red(cell), cell_green(cell), cell_blue(cell));
  }

  const ColorRecord* palette_;
  std::size_t size_;
  CellTable<ColorRecord*> lists_;            // per cell: its list, or null
  std::unique_ptr<std::uint16_t[]> counts_;  // per cell: entries in its list
  std::size_t budget_;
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
