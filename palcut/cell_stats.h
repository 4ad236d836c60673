// The run's summed statistics: per cell of the histogram, the count and the
// channel sums of its pixels over every input read so far.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/cells.h"
#include "quantize/cell_sums.h"

namespace palcut {

// What the palette needs of a cell: how many pixels fall into it and the
// sums of their red, green and blue. All four add up across images.
using palvex::CellSums;

// The summed statistics of every input read so far: one table of all the
// cells, by cell number, whatever the number and size of the inputs.
class CellStats {
 public:
  static constexpr std::size_t kCells = palvex::kCells;
  // Pixels in all at most: every count and every sum (at most 255 per pixel)
  // of a cell or of a box of cells then fits in a signed 64-bit value.
  static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 55u;

  CellStats();

  const CellSums& cell(std::size_t index) const { return cells_[index]; }
  // Every cell by cell number, for the adder of an image's pixels, whose
  // pixels were reserved; read-only for the refinement.
  CellSums* table() { return cells_.get(); }
  const CellSums* table() const { return cells_.get(); }
  std::uint64_t pixels() const { return pixels_; }

  // Reserves room for `count` more pixels in the total; false, changing
  // nothing, when the total would pass kMaxPixels. Every pixel added to a
  // cell must have been reserved first.
  bool reserve(std::uint64_t count);
  // Adds figures whose pixels were reserved.
  void add(std::size_t index, const CellSums& sums) {
    CellSums& cell = cells_[index];
    cell.count += sums.count;
    cell.red += sums.red;
    cell.green += sums.green;
    cell.blue += sums.blue;
  }

 private:
  std::unique_ptr<CellSums[]> cells_;
  std::uint64_t pixels_ = 0;
};

// Ends the run when the input `name` would take the pixels in all past
// CellStats::kMaxPixels.
[[noreturn]] void too_many_pixels(const std::string& name);

}  // namespace palcut
