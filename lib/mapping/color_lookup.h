// The nearest-color lookup: maps any color to the palette entry nearest to
// it, and of equally near entries the first in palette order, as a search
// of the whole palette would.
//
// The words of the lookup:
// - entry: one palette color with its palette index (a ColorRecord);
// - cell: one of the 32x32x32 parts of color space whose colors share the
//   top five bits of each channel, 8x8x8 colors;
// - offset: a color's place within its cell, from the low three bits;
// - list: a cell's candidate list, the entries that can be nearest to one
//   of its colors, in palette order (candidate_lists.h);
// - table: a cell's 512 answers, one per offset (answer_tables.h).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/color_record.h"
#include "mapping/answer_tables.h"
#include "mapping/candidate_lists.h"

namespace palvex {

// A cell is answered, from its first meeting, by its table, or by its one
// candidate, or (met once the tables' store is spent) by a search of its
// list. Tables and lists have bounds of their own, so the lookup's memory
// has a bound whatever the palette and the image.
class ColorLookup {
 public:
  static constexpr std::size_t kTableBudget = std::size_t{11} << 20;  // bytes

  ColorLookup(const ColorRecord* palette, std::int16_t size,
              std::size_t table_budget = kTableBudget,
              std::size_t list_budget = CandidateLists::kDefaultBudget);
  // The run's lookup is owned by the representatives' state and released
  // when that is reset, at the start and at the end of a run.
  ~ColorLookup();
  ColorLookup(const ColorLookup&) = delete;
  ColorLookup& operator=(const ColorLookup&) = delete;

  // The nearest entry: the palette's own entry (same index and color),
  // valid and unchanged as long as the palette.
  const ColorRecord& nearest(const ColorRecord& color) {
    return entry(index_of(cell_number(color), offset_in_cell(color)));
  }

  // The palette index of the entry nearest to the color of `cell` and
  // `offset`.
  std::uint8_t index_of(std::size_t cell, std::size_t offset) {
    const std::uint16_t slot = tables_.slot(cell);
    if (slot < AnswerTables::kSingle) return tables_.table_answer(slot, offset);
    if (slot < AnswerTables::kSingle + 256) return static_cast<std::uint8_t>(slot);
    return answer_slowly(cell, offset);
  }

  // The batch form: the palette indices of n pixels given as three planes.
  void nearest_row(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                   std::size_t n, std::uint8_t* indices);

  // The palette entry of palette index `index`.
  const ColorRecord& entry(std::uint8_t index) const { return *by_index_[index]; }

  const ColorRecord* palette() const { return palette_; }
  std::int16_t palette_size() const { return palette_size_; }

  // For tests: what the lookup holds.
  struct View {
    std::size_t tables = 0;   // cells answered by a table
    std::size_t singles = 0;  // by their one candidate
    std::size_t listed = 0;   // by a search of their list
    std::size_t table_bytes_bound = 0;
    std::size_t list_pool_entries = 0;
  };
  View view() const;
  enum class Answer { kNotMet, kTable, kSingle, kList };
  Answer answer_of(std::size_t cell) const;

 private:
  // A cell met for the first time, or one answered by its list.
  [[gnu::noinline]] std::uint8_t answer_slowly(std::size_t cell, std::size_t offset);

  const ColorRecord* palette_;
  std::int16_t palette_size_;
  std::array<const ColorRecord*, 256> by_index_{};
  AnswerTables tables_;
  CandidateLists lists_;
};

}  // namespace palvex
