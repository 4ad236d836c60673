// The cell sums adder: scanlines into a table of cell counts and sums.
#include "quantize/cell_sums.h"

#include <new>

#include "common/cells.h"
#include "common/diagnostics.h"

namespace palvex {
namespace {

// The unit of an entry's high field.
constexpr std::uint64_t kHigh = std::uint64_t{1} << 32u;

}  // namespace

// The trailing () zeroes every entry; Entry has no initialisers of its own, and add_scanline only
// adds to what is there.
CellSumsAdder::CellSumsAdder() : sums_(new (std::nothrow) Entry[kCells]()) {
  if (!sums_) fatal("Out of memory allocating the cell table\n", 1);
}

CellSumsAdder::~CellSumsAdder() = default;

void CellSumsAdder::add_scanline(const std::uint8_t* red, const std::uint8_t* green,
                                 const std::uint8_t* blue, std::size_t width, CellSums* table) {
  // kMaxPending is 16843009, and 16843009 * 255 is exactly UINT32_MAX, so even if every pending
  // pixel fell into one cell with value 255, no low field would carry into the high one.
  if (pending_ + width > kMaxPending) move_into(table);
  Entry* sums = sums_.get();
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t r = red[x], g = green[x], b = blue[x];
    Entry& e = sums[cell_of(r, g, b)];
    e.red_green += g * kHigh + r;
    e.blue_count += kHigh + b;
  }
  pending_ += width;
}

void CellSumsAdder::move_into(CellSums* table) {
  for (std::size_t i = 0; i < kCells; ++i) {
    Entry& e = sums_[i];
    // Each pixel adds kHigh to this word, so a cell of purely black pixels still counts as
    // occupied.
    if (e.blue_count != 0) {
      CellSums& cell = table[i];
      cell.count += e.blue_count / kHigh;
      cell.red += e.red_green % kHigh;
      cell.green += e.red_green / kHigh;
      cell.blue += e.blue_count % kHigh;
    }
    // Zeroed so that the next move adds only pixels gathered after this one.
    e = Entry{};
  }
  pending_ = 0;
}

}  // namespace palvex
