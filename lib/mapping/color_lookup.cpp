// The nearest-color lookup: a cell's first meeting and the batch form.
#include "mapping/color_lookup.h"

#include "common/cell_rows.h"

namespace palvex {

// Answers a color by its cell's slot: the inline path in the header serves table and
// single-candidate cells, and the rest come to answer_slowly, which has the tables record a cell
// on its first meeting. Cells marked kListed go to the candidate lists instead. Both stores keep
// the palette pointer, so the palette must outlive the lookup.
ColorLookup::ColorLookup(const ColorRecord* palette, std::int16_t size, std::size_t table_budget,
                         std::size_t list_budget)
    : palette_(palette),
      palette_size_(size),
      tables_(palette, static_cast<std::size_t>(size), table_budget),
      lists_(palette, static_cast<std::size_t>(size), list_budget) {
  // An index that no entry carries still maps to a valid entry, the first; the palette must
  // therefore not be empty.
  by_index_.fill(&palette[0]);
  // The first entry of each index, should one appear twice.
  for (std::size_t k = static_cast<std::size_t>(size); k-- > 0;)
    by_index_[palette[k].index] = &palette[k];
}

ColorLookup::~ColorLookup() = default;

std::uint8_t ColorLookup::answer_slowly(std::size_t cell, std::size_t offset) {
  const ColorRecord color = cell_color(cell, offset);
  if (tables_.slot(cell) == AnswerTables::kUnmet) {
    tables_.meet(cell);
    // The slot now names a table or a single candidate, so index_of answers inline and does not
    // come back here.
    if (tables_.slot(cell) != AnswerTables::kListed) return index_of(cell, offset);
  }
  return lists_.nearest(color).index;
}

void ColorLookup::nearest_row(const std::uint8_t* red, const std::uint8_t* green,
                              const std::uint8_t* blue, std::size_t n, std::uint8_t* indices) {
  constexpr std::size_t kStep = 512;
  std::uint16_t cells[kStep], offsets[kStep];
  for (std::size_t x = 0; x < n; x += kStep) {
    // The last step may be short: n = 1300 gives 512, 512 and 276.
    const std::size_t k = n - x < kStep ? n - x : kStep;
    cells_and_offsets(red + x, green + x, blue + x, k, cells, offsets);
    for (std::size_t i = 0; i < k; ++i) indices[x + i] = index_of(cells[i], offsets[i]);
  }
}

ColorLookup::Answer ColorLookup::answer_of(std::size_t cell) const {
  const std::uint16_t slot = tables_.slot(cell);
  // kUnmet and kListed both lie above kSingle, so they must be ruled out before the comparison
  // below.
  if (slot == AnswerTables::kUnmet) return Answer::kNotMet;
  if (slot == AnswerTables::kListed) return Answer::kList;
  return slot < AnswerTables::kSingle ? Answer::kTable : Answer::kSingle;
}

ColorLookup::View ColorLookup::view() const {
  View v;
  for (std::size_t cell = 0; cell < kCells; ++cell) switch (answer_of(cell)) {
      case Answer::kTable:
        ++v.tables;
        break;
      case Answer::kSingle:
        ++v.singles;
        break;
      case Answer::kList:
        ++v.listed;
        break;
      case Answer::kNotMet:
        break;
    }
  v.table_bytes_bound = tables_.budget();
  v.list_pool_entries = lists_.pool_entries();
  return v;
}

}  // namespace palvex
