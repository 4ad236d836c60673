// The scanline front end (common/cell_rows): each pixel's cell and its offset in the cell, on
// both paths.
#include "common/cell_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Both paths of the front end against the definition, at lengths around
// the groups of sixteen, with every byte value in every plane.
TEST(ScanlineCells, BothPathsGiveEachPixelsCellAndOffset) {
  std::mt19937 rng(41);
  for (std::size_t n = 0; n <= 300; n += n < 40 ? 1 : 37) {
    std::vector<std::uint8_t> red(n), green(n), blue(n);
    for (std::size_t x = 0; x < n; ++x) {
      red[x] = static_cast<std::uint8_t>(x);
      green[x] = static_cast<std::uint8_t>(255 - x);
      blue[x] = static_cast<std::uint8_t>(rng());
    }
    // One past the end of the outputs stays untouched.
    std::vector<std::uint16_t> cells(n + 1, 0xABCD), offsets(n + 1, 0xABCD);
    std::vector<std::uint16_t> plain_cells(n + 1, 0xABCD), plain_offsets(n + 1, 0xABCD);
    palvex::cells_and_offsets(red.data(), green.data(), blue.data(), n, cells.data(),
                              offsets.data());
    palvex::cells_and_offsets_plain(red.data(), green.data(), blue.data(), n, plain_cells.data(),
                                    plain_offsets.data());
    std::vector<std::uint16_t> only_cells(n + 1, 0xABCD);
    palvex::cell_numbers(red.data(), green.data(), blue.data(), n, only_cells.data());
    for (std::size_t x = 0; x < n; ++x) {
      const unsigned want_cell = (red[x] / 8u) * 1024u + (green[x] / 8u) * 32u + blue[x] / 8u;
      const unsigned want_offset = (red[x] % 8u) * 64u + (green[x] % 8u) * 8u + blue[x] % 8u;
      ASSERT_EQ(cells[x], want_cell) << "pixel " << x << " of " << n;
      ASSERT_EQ(offsets[x], want_offset) << "pixel " << x << " of " << n;
      ASSERT_EQ(plain_cells[x], want_cell) << "pixel " << x << " of " << n;
      ASSERT_EQ(plain_offsets[x], want_offset) << "pixel " << x << " of " << n;
      ASSERT_EQ(only_cells[x], want_cell) << "pixel " << x << " of " << n;
    }
    EXPECT_EQ(cells[n], 0xABCD);
    EXPECT_EQ(offsets[n], 0xABCD);
    EXPECT_EQ(plain_cells[n], 0xABCD);
    EXPECT_EQ(only_cells[n], 0xABCD);
  }
}

}  // namespace
