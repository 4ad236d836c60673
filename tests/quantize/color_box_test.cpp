// ColorBox: shrinking to the occupied cells, where a box splits, and a region without pixels.
#include "quantize/color_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quantize/histogram.h"
#include "support/fatal_capture.h"

namespace {

using palvex::CellCorner;
using palvex::ColorBox;
using palvex::Histogram;

using Coords = std::array<unsigned, 3>;  // red, green, blue

// Coordinates here reach 32, the exclusive end of a 32-cell side, and so fit the 8-bit fields.
CellCorner corner(const Coords& c) {
  return {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
          static_cast<std::uint8_t>(c[2])};
}
// Widening to an array lets a test compare a whole corner at once and pick a coordinate by axis
// number.
Coords coords(const CellCorner& c) { return {c.red, c.green, c.blue}; }

// The count is signed because one case needs a cell below zero, to cancel another cell's pixels.
struct Filled {
  Coords cell;
  std::int64_t count;
};

// Regions are half-open: a cell equal to `hi` on some axis is outside. Two boxes that meet at a
// cut therefore never both contain a cell.
bool inside(const Coords& cell, const Coords& lo, const Coords& hi) {
  for (std::size_t a = 0; a < 3; ++a)
    if (cell[a] < lo[a] || cell[a] >= hi[a]) return false;
  return true;
}

// All boxes of a test read the one histogram of the fixture through a pointer, so its cells must
// be set before a box is made, and still be in place when that box is split.
class ColorBoxTest : public testing::Test {
 protected:
  // Cases in one test share `hist`; a cell left over from the case before would widen the next box
  // or add to its pixel count.
  void clear() {
    for (unsigned r = 0; r < 32; ++r)
      for (unsigned g = 0; g < 32; ++g)
        for (unsigned b = 0; b < 32; ++b) hist.cells.at(r, g, b) = 0;
  }
  // Counts are assigned, not added, so a cell listed twice keeps its last count.
  void fill(const std::vector<Filled>& cells) {
    for (const Filled& f : cells) hist.cells.at(f.cell[0], f.cell[1], f.cell[2]) = f.count;
  }
  // Every cell of the region [lo, hi) gets one pixel.
  void fill_region(const Coords& lo, const Coords& hi) {
    for (unsigned r = lo[0]; r < hi[0]; ++r)
      for (unsigned g = lo[1]; g < hi[1]; ++g)
        for (unsigned b = lo[2]; b < hi[2]; ++b) hist.cells.at(r, g, b) = 1;
  }
  // The region must hold pixels, since the constructor ends the run otherwise. Only
  // RegionWithoutPixelsEndsTheRun passes an empty one on purpose.
  std::unique_ptr<ColorBox> make(const Coords& lo, const Coords& hi) {
    return std::make_unique<ColorBox>(corner(lo), corner(hi), &hist);
  }

  // Checks what every constructed box promises about `box`.
  void expect_valid(const ColorBox& box) {
    // The expected values are recounted from the histogram rather than taken from the box, so a
    // wrong corner and a wrong count cannot hide each other.
    const Coords lo = coords(box.lo), hi = coords(box.hi);
    std::int64_t pixels = 0;
    // For each axis, these record whether an occupied cell lies in the lowest and in the highest
    // slab. A single cell at red 5 gives `lo` 5 and `hi` 6 and sets both red flags.
    std::array<bool, 3> at_lo{}, at_hi{};
    for (unsigned r = lo[0]; r < hi[0]; ++r)
      for (unsigned g = lo[1]; g < hi[1]; ++g)
        for (unsigned b = lo[2]; b < hi[2]; ++b) {
          const std::int64_t n = hist.count(r, g, b);
          // An empty cell must not count as touching a face, or a box that was not shrunk would
          // pass.
          if (n == 0) continue;
          pixels += n;
          const Coords c{r, g, b};
          for (std::size_t a = 0; a < 3; ++a) {
            at_lo[a] = at_lo[a] || c[a] == lo[a];
            at_hi[a] = at_hi[a] || c[a] == hi[a] - 1;
          }
        }
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_LT(lo[a], hi[a]) << "axis " << a;
      EXPECT_TRUE(at_lo[a] && at_hi[a]) << "not shrunk on axis " << a;
    }
    EXPECT_GT(box.pixel_count, 0);
    EXPECT_EQ(box.pixel_count, pixels);
    // Volume counts all cells between the corners, empty ones included, so it is the product of
    // the three extents and not the number of occupied cells.
    EXPECT_EQ(box.volume,
              static_cast<std::int32_t>((hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2])));
  }

  Histogram hist;
};

// The shrunk low corner is the smallest occupied coordinate on each axis and the high corner the
// largest plus one. In the case with different faces, green runs from 3 to 20, which gives 3 and
// 21.
TEST_F(ColorBoxTest, ShrinksToTheOccupiedCellsOfItsRegion) {
  struct Case {
    const char* name;
    std::vector<Filled> cells;
    Coords lo, hi;            // region given to the constructor
    Coords want_lo, want_hi;  // after shrinking
    std::int32_t volume;
    std::int64_t pixels;
  };
  const std::vector<Case> cases = {
      {"one occupied cell",
       {{{5, 9, 30}, 7}},
       {0, 0, 0},
       {32, 32, 32},
       {5, 9, 30},
       {6, 10, 31},
       1,
       7},
      {"opposite corners of the space",
       {{{0, 0, 0}, 1}, {{31, 31, 31}, 2}},
       {0, 0, 0},
       {32, 32, 32},
       {0, 0, 0},
       {32, 32, 32},
       32768,
       3},
      {"each face from a different cell",
       {{{2, 20, 9}, 1}, {{7, 3, 9}, 4}, {{4, 4, 30}, 2}},
       {0, 0, 0},
       {32, 32, 32},
       {2, 3, 9},
       {8, 21, 31},
       6 * 18 * 22,
       7},
      // Cells on the region's exclusive edge or below its low corner are not its own.
      {"cells outside the region ignored",
       {{{3, 5, 5}, 9}, {{5, 6, 7}, 1}, {{10, 4, 11}, 2}, {{12, 5, 5}, 9}, {{6, 6, 12}, 9}},
       {4, 4, 4},
       {12, 12, 12},
       {5, 4, 7},
       {11, 7, 12},
       6 * 3 * 5,
       3},
      {"a region of a single cell",
       {{{31, 0, 31}, 5}},
       {31, 0, 31},
       {32, 1, 32},
       {31, 0, 31},
       {32, 1, 32},
       1,
       5},
  };
  // In the case with outside cells only the counts 1 and 2 belong to the region, hence 3 pixels.
  // The outside cells hold 9 each, so letting one in would show in the count as well as in the
  // corners.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    fill(c.cells);
    const auto box = make(c.lo, c.hi);
    EXPECT_EQ(coords(box->lo), c.want_lo);
    EXPECT_EQ(coords(box->hi), c.want_hi);
    EXPECT_EQ(box->volume, c.volume);
    EXPECT_EQ(box->pixel_count, c.pixels);
    EXPECT_EQ(box->histogram, &hist);
    // Construction counts pixels but leaves `avg_by` and the total of the three colour sums at
    // zero, even for an occupied box.
    EXPECT_EQ(box->avg_by, 0);
    EXPECT_EQ(box->red_sum + box->green_sum + box->blue_sum, 0);
  }
}

TEST_F(ColorBoxTest, BoxOfOneCellDoesNotSplit) {
  fill({{{5, 9, 30}, 7}});
  const auto box = make({0, 0, 0}, {32, 32, 32});
  // The address of `hist` is only compared, never followed. Starting from null would not show
  // whether a failed split had written null to its outputs.
  ColorBox* first = reinterpret_cast<ColorBox*>(&hist);  // sentinels: must stay untouched
  ColorBox* second = first;
  EXPECT_EQ(box->split(&first, &second), -1);
  EXPECT_EQ(first, reinterpret_cast<ColorBox*>(&hist));
  EXPECT_EQ(second, reinterpret_cast<ColorBox*>(&hist));
}

// A later axis wins only when strictly longer: {3,1,3} is cut along red, {2,5,5} along green, and
// blue is cut only when it exceeds both others.
TEST_F(ColorBoxTest, SplitsAlongTheLongestSideWithTiesToRedThenGreen) {
  struct Case {
    Coords extents;
    std::size_t axis;  // 0 red, 1 green, 2 blue
  };
  const std::vector<Case> cases = {
      {{4, 4, 2}, 0}, {{2, 4, 4}, 1}, {{3, 3, 3}, 0}, {{2, 2, 4}, 2},    {{1, 3, 3}, 1},
      {{3, 1, 3}, 0}, {{1, 1, 2}, 2}, {{2, 1, 1}, 0}, {{1, 2, 1}, 1},    {{5, 3, 5}, 0},
      {{2, 5, 5}, 1}, {{4, 5, 2}, 1}, {{2, 3, 4}, 2}, {{32, 32, 32}, 0}, {{31, 32, 32}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "extents " << c.extents[0] << "," << c.extents[1] << "," << c.extents[2]);
    clear();
    // A fully occupied region keeps its corners through every shrink, so the
    // halves show which side was cut.
    Coords lo{0, 1, 0};
    // Green normally starts at 1, so a full side of 32 would end at 33, outside the histogram;
    // such a side has to start at 0.
    for (std::size_t a = 0; a < 3; ++a) lo[a] = c.extents[a] == 32 ? 0 : lo[a];
    const Coords hi{lo[0] + c.extents[0], lo[1] + c.extents[1], lo[2] + c.extents[2]};
    fill_region(lo, hi);
    const auto box = make(lo, hi);
    ColorBox* first = nullptr;
    ColorBox* second = nullptr;
    ASSERT_EQ(box->split(&first, &second), 0);
    // The caller owns both halves. These pointers free them at the end of the case, while `first`
    // and `second` stay usable for the checks.
    const std::unique_ptr<ColorBox> a(first), b(second);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      // Only the cut side may have moved the inner faces, the high end of the first half and the
      // low end of the second; on the other axes both halves keep the full extent.
      const bool cut = axis == c.axis;
      EXPECT_EQ(coords(first->lo)[axis], lo[axis]);
      EXPECT_EQ(coords(second->hi)[axis], hi[axis]);
      EXPECT_EQ(coords(first->hi)[axis] != hi[axis], cut) << "axis " << axis;
      EXPECT_EQ(coords(second->lo)[axis] != lo[axis], cut) << "axis " << axis;
    }
  }
}

// Half is the pixel count divided by 2, rounded down, and the cut follows the first slab whose
// running count is greater. For {5,5,5,5} half is 10: the counts 5 and 10 do not pass it, 15 does,
// so the second box starts at slab 3.
TEST_F(ColorBoxTest, SplitCutsAfterTheSlabWhereTheRunningCountPassesHalf) {
  struct Case {
    std::vector<std::int64_t> slabs;  // pixels per slab along the cut side
    // This is the cut before shrinking, which may differ from the corners of the halves. For
    // {2,0,0,0,1} the cut falls at slab 1, but the second box shrinks past the empty slabs and
    // starts at 4.
    unsigned s;                       // first slab of the second box, from L
    std::int64_t first_pixels, second_pixels;
    unsigned first_lo, first_hi, second_lo, second_hi;  // after shrinking, from L
  };
  const std::vector<Case> cases = {
      // Nothing before the last slab passes half: the last slab alone is the second box.
      {{10, 0, 10}, 2, 10, 10, 0, 1, 2, 3},
      {{5, 5}, 1, 5, 5, 0, 1, 1, 2},
      {{1, 1}, 1, 1, 1, 0, 1, 1, 2},
      {{10, 1, 1}, 1, 10, 2, 0, 1, 1, 3},
      {{1, 10, 1}, 2, 11, 1, 0, 2, 2, 3},
      // Reaching half exactly is not passing it.
      {{5, 5, 5, 5}, 3, 15, 5, 0, 3, 3, 4},
      {{4, 1, 1, 1, 1}, 2, 5, 3, 0, 2, 2, 5},
      {{3, 0, 0, 4}, 3, 3, 4, 0, 1, 3, 4},
      {{1, 0, 0, 0, 2}, 4, 1, 2, 0, 1, 4, 5},
      {{2, 0, 0, 0, 1}, 1, 2, 1, 0, 1, 4, 5},
      {{1, 2}, 1, 1, 2, 0, 1, 1, 2},
      // Half of 7 is 3, rounded down: the first slab passes it.
      {{4, 1, 2}, 1, 4, 3, 0, 1, 1, 3},
      {{2, 1}, 1, 2, 1, 0, 1, 1, 2},
      // Counts beyond 32 bits: 6e9 pixels, half 3e9 reached but not passed.
      {{2'000'000'000, 1'000'000'000, 3'000'000'000}, 2, 3'000'000'000, 3'000'000'000, 0, 2, 2, 3},
  };
  const unsigned L = 6;
  // Running each case along all three axes shows that red, green and blue slabs are summed by the
  // same rule.
  for (const Case& c : cases)
    for (std::size_t axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(testing::Message() << "slabs of " << c.slabs.size() << " starting "
                                      << c.slabs.front() << ", axis " << axis);
      clear();
      // The other two axes keep one fixed cell and so have extent 1. Each case has at least two
      // slabs, which makes `axis` the longest side and thus the one cut.
      Coords base{9, 20, 3};
      for (unsigned k = 0; k < c.slabs.size(); ++k) {
        Coords cell = base;
        cell[axis] = L + k;
        hist.cells.at(cell[0], cell[1], cell[2]) = c.slabs[k];
      }
      Coords lo = base, hi{base[0] + 1, base[1] + 1, base[2] + 1};
      lo[axis] = L;
      hi[axis] = L + static_cast<unsigned>(c.slabs.size());
      // The first and last slabs of every case hold pixels, so this box does not shrink and its
      // corners can be compared with `lo` and `hi` after the split.
      const auto box = make(lo, hi);
      ColorBox* first = nullptr;
      ColorBox* second = nullptr;
      ASSERT_EQ(box->split(&first, &second), 0);
      const std::unique_ptr<ColorBox> a(first), b(second);
      EXPECT_EQ(first->pixel_count, c.first_pixels);
      EXPECT_EQ(second->pixel_count, c.second_pixels);
      EXPECT_EQ(coords(first->lo)[axis], L + c.first_lo);
      EXPECT_EQ(coords(first->hi)[axis], L + c.first_hi);
      EXPECT_EQ(coords(second->lo)[axis], L + c.second_lo);
      EXPECT_EQ(coords(second->hi)[axis], L + c.second_hi);
      // Checks the table itself: shrinking can only move the halves away from the cut, never
      // across it.
      EXPECT_LE(c.first_hi, c.s);
      EXPECT_GE(c.second_lo, c.s);
      // The split box itself is left as it was.
      EXPECT_EQ(coords(box->lo), lo);
      EXPECT_EQ(coords(box->hi), hi);
    }
}

TEST_F(ColorBoxTest, SlabCountsCoverTheWholeCrossSection) {
  // Extents red 4, green 2, blue 3: cut along red. Slab 0 holds 10 pixels
  // in two cells, so counting only part of a slab moves the cut.
  fill({{{0, 0, 0}, 1}, {{0, 1, 2}, 9}, {{1, 1, 1}, 1}, {{2, 0, 0}, 1}, {{3, 1, 2}, 8}});
  const auto box = make({0, 0, 0}, {32, 32, 32});
  // The cut along red rests on these extents, so the test stops here if shrinking gave others.
  ASSERT_EQ(coords(box->hi), (Coords{4, 2, 3}));
  ColorBox* first = nullptr;
  ColorBox* second = nullptr;
  ASSERT_EQ(box->split(&first, &second), 0);
  const std::unique_ptr<ColorBox> a(first), b(second);
  // The red slabs hold 10, 1, 1 and 8 pixels, and half of 20 is 10. Slab 0 only reaches it, slab 1
  // brings 11 and passes. Had slab 0 counted only 1 or only 9, the cut would come after slab 2
  // instead.
  EXPECT_EQ(first->pixel_count, 11);
  EXPECT_EQ(coords(first->lo), (Coords{0, 0, 0}));
  EXPECT_EQ(coords(first->hi), (Coords{2, 2, 3}));
  EXPECT_EQ(second->pixel_count, 9);
  EXPECT_EQ(coords(second->lo), (Coords{2, 0, 0}));
  EXPECT_EQ(coords(second->hi), (Coords{4, 2, 3}));
}

// Random sparse histograms and regions: every box made is valid, and a split
// divides the box's occupied cells between the halves at the first slab
// where the running count passes half.
TEST_F(ColorBoxTest, RandomBoxesAreValidAndSplitsPartitionThem) {
  // The fixed seed repeats the same random sequence, so a failing trial can be reproduced by its
  // number.
  std::mt19937 rng(2024);
  auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  int splits = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    clear();
    // Every third trial may fill up to 400 cells and the others at most 12, which mixes crowded
    // regions with nearly empty ones. A cell drawn twice is overwritten, so fewer may end up
    // occupied.
    const unsigned cells = 1 + below(trial % 3 == 0 ? 400 : 12);
    for (unsigned k = 0; k < cells; ++k)
      hist.cells.at(below(32), below(32), below(32)) = 1 + below(trial % 2 == 0 ? 3 : 1000);
    Coords lo{}, hi{};
    for (std::size_t a = 0; a < 3; ++a) {
      // Corners are drawn from 0 to 32, because 32 is a valid exclusive end.
      const unsigned x = below(33), y = below(33);
      lo[a] = std::min(x, y);
      // Equal draws would give an empty side, so it is widened to one slab. If both are 32, that
      // gives 32 to 33, which the next line moves back to 31 to 32.
      hi[a] = std::max(x, y) + (x == y ? 1 : 0);
      if (hi[a] > 32) --lo[a], --hi[a];
    }
    bool occupied = false;
    for (unsigned r = lo[0]; r < hi[0] && !occupied; ++r)
      for (unsigned g = lo[1]; g < hi[1] && !occupied; ++g)
        for (unsigned b = lo[2]; b < hi[2] && !occupied; ++b) occupied = hist.count(r, g, b) != 0;
    // Making a box from a region without pixels would end the run, so such trials are skipped.
    if (!occupied) continue;

    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const auto box = make(lo, hi);
    expect_valid(*box);
    const Coords blo = coords(box->lo), bhi = coords(box->hi);
    // Walks the region as given, not the shrunk box, to show that shrinking dropped no occupied
    // cell.
    for (unsigned r = lo[0]; r < hi[0]; ++r)
      for (unsigned g = lo[1]; g < hi[1]; ++g)
        for (unsigned b = lo[2]; b < hi[2]; ++b)
          if (hist.count(r, g, b) != 0) {
            ASSERT_TRUE(inside({r, g, b}, blo, bhi));
          }

    ColorBox* first = nullptr;
    ColorBox* second = nullptr;
    // After shrinking, a volume above 1 means that some side has two or more slabs with pixels in
    // its first and last, so a split must succeed; only a single cell may refuse.
    if (box->volume == 1) {
      EXPECT_EQ(box->split(&first, &second), -1);
      continue;
    }
    ASSERT_EQ(box->split(&first, &second), 0);
    ++splits;
    const std::unique_ptr<ColorBox> fa(first), sa(second);
    expect_valid(*first);
    expect_valid(*second);
    EXPECT_EQ(first->pixel_count + second->pixel_count, box->pixel_count);

    // The cut side and the slab that ends the first box, by definition.
    std::size_t axis = 0;
    // The strict comparison keeps the earlier axis on a tie.
    for (std::size_t a = 1; a < 3; ++a)
      if (bhi[a] - blo[a] > bhi[axis] - blo[axis]) axis = a;
    // Indexed by the cell's own coordinate, 0 to 31, not by its distance from the box's low
    // corner.
    std::array<std::int64_t, 32> slab{};
    for (unsigned r = blo[0]; r < bhi[0]; ++r)
      for (unsigned g = blo[1]; g < bhi[1]; ++g)
        for (unsigned b = blo[2]; b < bhi[2]; ++b)
          slab[Coords{r, g, b}[axis]] += hist.count(r, g, b);
    std::int64_t running = 0;
    // If no earlier slab passes half, the last slab alone forms the second box. The loop stops
    // short of it so that the second half is never left without pixels.
    unsigned s = bhi[axis] - 1;
    for (unsigned i = blo[axis]; i + 1 < bhi[axis]; ++i) {
      running += slab[i];
      if (running > box->pixel_count / 2) {
        s = i + 1;
        break;
      }
    }
    for (unsigned r = blo[0]; r < bhi[0]; ++r)
      for (unsigned g = blo[1]; g < bhi[1]; ++g)
        for (unsigned b = blo[2]; b < bhi[2]; ++b) {
          // Shrinking can leave empty cells in neither half, so only occupied cells must lie in
          // exactly one.
          if (hist.count(r, g, b) == 0) continue;
          const Coords c{r, g, b};
          const bool in_first = inside(c, coords(first->lo), coords(first->hi));
          const bool in_second = inside(c, coords(second->lo), coords(second->hi));
          ASSERT_NE(in_first, in_second) << "cell " << r << "," << g << "," << b;
          ASSERT_EQ(in_first, c[axis] < s);
        }
  }
  // Trials may be skipped or yield a single cell; this makes sure enough of them really tested a
  // split.
  EXPECT_GT(splits, 200);
}

TEST_F(ColorBoxTest, RegionWithoutPixelsEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<Filled> cells;
    Coords lo, hi;
  };
  const std::vector<Case> cases = {
      {"empty histogram, whole space", {}, {0, 0, 0}, {32, 32, 32}},
      {"empty single cell beside an occupied one", {{{4, 3, 3}, 1}}, {3, 3, 3}, {4, 4, 4}},
      {"occupied cells just outside", {{{8, 5, 5}, 1}, {{5, 5, 1}, 1}}, {2, 2, 2}, {8, 8, 8}},
      {"top corner cell empty", {{{30, 31, 31}, 1}}, {31, 31, 31}, {32, 32, 32}},
      // Occupied cells whose counts add up to nothing.
      {"pixel count zero", {{{1, 1, 1}, 1}, {{2, 2, 2}, -1}}, {0, 0, 0}, {32, 32, 32}},
  };
  // The last case has two occupied cells, with counts 1 and -1. Corners could be found for it, yet
  // the run must end, because the total of 0 decides and not the presence of occupied cells.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    fill(c.cells);
    const testsupport::Outcome out = testsupport::run_fatal([&] { make(c.lo, c.hi); });
    EXPECT_TRUE(out.fatal);
    EXPECT_EQ(out.err, "Fatal error: instantiated invalid ColorBox\n");
    // The status here is -1, unlike the 1 that the histogram pass gives for a bad input file.
    EXPECT_EQ(out.status, -1);
  }
}

}  // namespace
