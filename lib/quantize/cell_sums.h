// A cell's statistics, what a palette is computed from when the pixels are
// gone: its pixel count and their channel sums. They add up, so the cells of
// many images are the cell-by-cell sums of each image's. Also the adder that
// sums scanlines into a table of them (palcut's statistics, palvex -r).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace palvex {

// One cell: how many pixels fall into it and the sums of their red, green
// and blue. With at most 2^55 pixels in all, every count and sum of a cell or
// of a group of cells fits a signed 64-bit value.
struct CellSums {
  std::uint64_t count = 0;
  std::uint64_t red = 0;
  std::uint64_t green = 0;
  std::uint64_t blue = 0;
};

// Adds the pixels of scanlines to a table of kCells CellSums by cell number.
// Counts and sums gather in 32-bit fields first, two to a 64-bit word so
// that a pixel costs two additions, and move into the table before a field
// could overflow and at move_into.
class CellSumsAdder {
 public:
  // Ends the run when memory runs out ("Out of memory allocating the cell
  // table", status 1).
  CellSumsAdder();
  ~CellSumsAdder();
  CellSumsAdder(const CellSumsAdder&) = delete;
  CellSumsAdder& operator=(const CellSumsAdder&) = delete;

  void add_scanline(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                    std::size_t width, CellSums* table);
  // Everything gathered so far into `table`.
  void move_into(CellSums* table);

 private:
  // The low half of each word is one field, the high half the other.
  struct Entry {
    std::uint64_t red_green;
    std::uint64_t blue_count;
  };
  // Pixels of 255 that a 32-bit field holds.
  static constexpr std::uint64_t kMaxPending = UINT32_MAX / 255;

  std::unique_ptr<Entry[]> sums_;
  std::uint64_t pending_ = 0;
};

}  // namespace palvex
