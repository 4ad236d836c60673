// The median cut over a histogram: the boxes it makes, their order in the list, and no pixels.
#include "quantize/median_cut.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quantize/color_box.h"
#include "quantize/histogram.h"
#include "support/fatal_capture.h"

namespace {

using palvex::BoxList;
using palvex::BoxListNode;
using palvex::Histogram;

using Coords = std::array<unsigned, 3>;  // red, green, blue

struct Filled {
  Coords cell;
  std::int64_t count;
};

// What the list tells about one finished box.
struct Summary {
  Coords lo, hi;
  std::int64_t pixels;
  std::int32_t volume;
  bool operator==(const Summary&) const = default;
};

void PrintTo(const Summary& s, std::ostream* os) {
  *os << "[" << s.lo[0] << "," << s.lo[1] << "," << s.lo[2] << " .. " << s.hi[0] << "," << s.hi[1]
      << "," << s.hi[2] << ") " << s.pixels << " px";
}

Summary cell_box(const Coords& c, std::int64_t pixels) {
  return {c, {c[0] + 1, c[1] + 1, c[2] + 1}, pixels, 1};
}

class MedianCutTest : public testing::Test {
 protected:
  void fill(const std::vector<Filled>& cells) {
    for (const Filled& f : cells) hist.cells.at(f.cell[0], f.cell[1], f.cell[2]) = f.count;
  }
  // `k` distinct random cells with 1..1000 pixels each.
  std::vector<Filled> random_cells(std::size_t k, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::set<Coords> cells;
    auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    while (cells.size() < k) cells.insert({below(32), below(32), below(32)});
    std::vector<Filled> out;
    for (const Coords& c : cells) out.push_back({c, 1 + std::int64_t{below(1000)}});
    return out;
  }
  // Runs the median cut and returns its list from the head, freeing it.
  std::vector<Summary> cut(std::int32_t n) {
    BoxList head = palvex::median_cut(hist, n);
    std::vector<Summary> out;
    for (const BoxListNode* node = head; node != nullptr; node = node->next) {
      const palvex::ColorBox& b = *node->box;
      out.push_back({{b.lo.red, b.lo.green, b.lo.blue},
                     {b.hi.red, b.hi.green, b.hi.blue},
                     b.pixel_count,
                     b.volume});
    }
    palvex::release_box_list(head);
    return out;
  }

  Histogram hist;
};

TEST_F(MedianCutTest, OneOrNoColourAsked) {
  fill({{{2, 3, 4}, 5}, {{10, 1, 7}, 2}, {{6, 30, 5}, 1}});
  const std::vector<Summary> bounding = {{{2, 1, 4}, {11, 31, 8}, 8, 9 * 30 * 4}};
  EXPECT_EQ(cut(1), bounding);
  EXPECT_EQ(cut(0), bounding);
  EXPECT_EQ(cut(-1), bounding);
}

TEST_F(MedianCutTest, SingleColourGivesOneCellWhateverTheCount) {
  fill({{{17, 0, 31}, 40}});
  for (std::int32_t n : {0, 1, 2, 16, 256})
    EXPECT_EQ(cut(n), (std::vector{cell_box({17, 0, 31}, 40)}));
}

TEST_F(MedianCutTest, TwoColoursPutTheSmallerHalfAtTheHead) {
  struct Case {
    const char* name;
    std::int64_t low, high;  // pixels of cell (0,5,5) and of cell (31,5,5)
    std::vector<Summary> list;
  };
  const std::vector<Case> cases = {
      {"lower half larger", 7, 3, {cell_box({31, 5, 5}, 3), cell_box({0, 5, 5}, 7)}},
      {"upper half larger", 3, 7, {cell_box({0, 5, 5}, 3), cell_box({31, 5, 5}, 7)}},
      // Equal halves: the second (upper) half was inserted last and comes out last.
      {"equal halves", 5, 5, {cell_box({31, 5, 5}, 5), cell_box({0, 5, 5}, 5)}},
      {"beyond 32 bits",
       3'000'000'000,
       1'000'000'000,
       {cell_box({31, 5, 5}, 1'000'000'000), cell_box({0, 5, 5}, 3'000'000'000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill({{{0, 5, 5}, c.low}, {{31, 5, 5}, c.high}});
    EXPECT_EQ(cut(2), c.list);
  }
}

TEST_F(MedianCutTest, EqualHalvesOfALargerBoxPutTheUpperHalfFirst) {
  // Green is the longest side (extent 4); slabs 6, 0, 0, 6.
  fill({{{0, 0, 0}, 3}, {{1, 0, 1}, 3}, {{0, 3, 1}, 3}, {{1, 3, 0}, 3}});
  EXPECT_EQ(cut(2),
            (std::vector<Summary>{{{0, 3, 0}, {2, 4, 2}, 6, 4}, {{0, 0, 0}, {2, 1, 2}, 6, 4}}));
}

TEST_F(MedianCutTest, ThreeCellsGiveThreeSingleCellBoxes) {
  // Whole box: green cut at 30 (A+B | C); then A | B along red. C, B and A are
  // finished in that order, so the list runs A, B, C.
  fill({{{1, 1, 1}, 10}, {{20, 1, 1}, 20}, {{20, 30, 1}, 30}});
  const std::vector<Summary> want = {cell_box({1, 1, 1}, 10), cell_box({20, 1, 1}, 20),
                                     cell_box({20, 30, 1}, 30)};
  EXPECT_EQ(cut(256), want);
  EXPECT_EQ(cut(3), want);
}

TEST_F(MedianCutTest, SingleCellsFinishedWhileSplittingCountTowardsN) {
  // The whole box splits along red into A | B+C+D (10 | 7). A, a single
  // cell, comes out next and is finished at once; B+C+D then splits into
  // B+C | D, which makes three boxes: both halves stay queued and are
  // finished the most pixels first, in front of A.
  fill({{{0, 0, 0}, 10}, {{29, 0, 0}, 3}, {{30, 0, 0}, 2}, {{31, 0, 0}, 2}});
  EXPECT_EQ(cut(3),
            (std::vector<Summary>{
                cell_box({31, 0, 0}, 2), {{29, 0, 0}, {31, 1, 1}, 5, 2}, cell_box({0, 0, 0}, 10)}));
  EXPECT_EQ(cut(2),
            (std::vector<Summary>{{{29, 0, 0}, {32, 1, 1}, 7, 3}, cell_box({0, 0, 0}, 10)}));
}

// Box counts and the partition for many cell counts and colour counts: every
// occupied cell lies in exactly one box and each box is shrunk to its cells.
// Boxes leave the queue fullest first and halves never outweigh their box,
// so the list, built from the head, runs in non-decreasing pixel count.
TEST_F(MedianCutTest, PartitionsTheOccupiedCellsIntoAtMostNBoxes) {
  for (std::size_t k :
       {std::size_t{1}, std::size_t{3}, std::size_t{40}, std::size_t{300}, std::size_t{2000}})
    for (std::int32_t n : {0, 1, 2, 4, 16, 128, 256}) {
      SCOPED_TRACE(testing::Message() << k << " cells, n = " << n);
      const std::vector<Filled> cells =
          random_cells(k, static_cast<std::uint32_t>(k * 1000 + static_cast<std::size_t>(n)));
      fill(cells);
      const std::vector<Summary> list = cut(n);
      const std::size_t want = n <= 1 ? 1 : std::min(static_cast<std::size_t>(n), k);
      ASSERT_EQ(list.size(), want);

      std::vector<int> owners(32768, 0);
      std::int64_t pixels = 0;
      for (const Summary& s : list) {
        std::array<bool, 3> at_lo{}, at_hi{};
        std::int64_t inside = 0;
        for (unsigned r = s.lo[0]; r < s.hi[0]; ++r)
          for (unsigned g = s.lo[1]; g < s.hi[1]; ++g)
            for (unsigned b = s.lo[2]; b < s.hi[2]; ++b) {
              ++owners[(std::size_t{r} * 32 + g) * 32 + b];
              const std::int64_t count = hist.count(r, g, b);
              if (count == 0) continue;
              inside += count;
              const Coords c{r, g, b};
              for (std::size_t a = 0; a < 3; ++a) {
                at_lo[a] = at_lo[a] || c[a] == s.lo[a];
                at_hi[a] = at_hi[a] || c[a] + 1 == s.hi[a];
              }
            }
        EXPECT_EQ(inside, s.pixels);
        EXPECT_TRUE(at_lo[0] && at_lo[1] && at_lo[2] && at_hi[0] && at_hi[1] && at_hi[2]);
        EXPECT_EQ(s.volume, static_cast<std::int32_t>((s.hi[0] - s.lo[0]) * (s.hi[1] - s.lo[1]) *
                                                      (s.hi[2] - s.lo[2])));
        pixels += s.pixels;
      }
      std::int64_t all = 0;
      for (const Filled& f : cells) {
        all += f.count;
        EXPECT_EQ(owners[(std::size_t{f.cell[0]} * 32 + f.cell[1]) * 32 + f.cell[2]], 1);
      }
      for (int owned : owners) ASSERT_LE(owned, 1) << "boxes overlap";
      EXPECT_EQ(pixels, all);

      for (std::size_t p = 1; p < list.size(); ++p) EXPECT_LE(list[p - 1].pixels, list[p].pixels);

      for (const Filled& f : cells) hist.cells.at(f.cell[0], f.cell[1], f.cell[2]) = 0;
    }
}

TEST_F(MedianCutTest, NoPixelsEndsTheRun) {
  const testsupport::Outcome out = testsupport::run_fatal([&] { cut(256); });
  EXPECT_TRUE(out.fatal);
  EXPECT_EQ(out.err, "Fatal error: instantiated invalid ColorBox\n");
  EXPECT_EQ(out.status, -1);
}

}  // namespace
