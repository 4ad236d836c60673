// The palette refinement on cell statistics made up here: worked examples
// small enough to follow by hand, each of its tie rules, and random
// statistics against a brute-force model of the same rules.

#include "quantize/refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/cells.h"
#include "common/color_record.h"
#include "quantize/cell_sums.h"

namespace {

using palvex::CellSums;
using palvex::ColorRecord;
using palvex::kCells;
__extension__ using Int128 = __int128;
__extension__ using Uint128 = unsigned __int128;

using Stats = std::vector<CellSums>;
using Palette = std::vector<ColorRecord>;
// {index, red, green, blue}: what EXPECT_EQ shows of an entry.
using Entry = std::array<int, 4>;

Stats no_cells() { return Stats(kCells); }

// Adds `count` pixels of one color to its cell.
void add(Stats& stats, int red, int green, int blue, std::uint64_t count = 1) {
  CellSums& c = stats[palvex::cell_of(static_cast<unsigned>(red), static_cast<unsigned>(green),
                                      static_cast<unsigned>(blue))];
  c.count += count;
  c.red += count * static_cast<std::uint64_t>(red);
  c.green += count * static_cast<std::uint64_t>(green);
  c.blue += count * static_cast<std::uint64_t>(blue);
}

// A palette in search order from its colors, position 0 first: position p
// holds index n-1-p, as the palette store holds a computed palette.
Palette search_order(const std::vector<std::array<int, 3>>& colors) {
  Palette palette;
  const int n = static_cast<int>(colors.size());
  for (int p = 0; p < n; ++p)
    palette.emplace_back(n - 1 - p, colors[static_cast<std::size_t>(p)][0],
                         colors[static_cast<std::size_t>(p)][1],
                         colors[static_cast<std::size_t>(p)][2]);
  return palette;
}

std::vector<Entry> entries(const Palette& palette) {
  std::vector<Entry> out;
  for (const ColorRecord& e : palette) out.push_back({e.index, e.red, e.green, e.blue});
  return out;
}

int refine(const Stats& stats, Palette& palette, int max_iterations) {
  return palvex::refine_palette(stats.data(), palette.data(), palette.size(), max_iterations);
}

// Errors reach 2^73, past what the test framework prints.
std::string text(Int128 value) {
  const bool negative = value < 0;
  Uint128 magnitude = negative ? -static_cast<Uint128>(value) : static_cast<Uint128>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

int luminance(const ColorRecord& e) {
  return static_cast<std::uint16_t>(77 * e.red + 151 * e.green + 28 * e.blue);
}

// ---- The rules once more, brute force, straight from their statement: every
// entry tried for every cell, every cell searched for every empty entry.

// A cell's mean in sixteenths, and a sum's rounded mean, both half up.
int fixed_mean(std::uint64_t sum, std::uint64_t count) {
  return static_cast<int>((Uint128{sum} * 32 + count) / (Uint128{count} * 2));
}
int rounded(std::uint64_t sum, std::uint64_t count) {
  return static_cast<int>((Uint128{sum} * 2 + count) / (Uint128{count} * 2));
}
ColorRecord cell_mean(const CellSums& c) {
  return ColorRecord(0, rounded(c.red, c.count), rounded(c.green, c.count),
                     rounded(c.blue, c.count));
}

int distance(const ColorRecord& e, const CellSums& c) {
  const int dr = 16 * e.red - fixed_mean(c.red, c.count);
  const int dg = 16 * e.green - fixed_mean(c.green, c.count);
  const int db = 16 * e.blue - fixed_mean(c.blue, c.count);
  return dr * dr + dg * dg + db * db;
}

// Each cell's entry: the lowest position of least distance; -1 if empty.
std::vector<int> nearest(const Stats& stats, const Palette& palette) {
  std::vector<int> out(kCells, -1);
  for (std::size_t i = 0; i < kCells; ++i) {
    if (stats[i].count == 0) continue;
    for (std::size_t p = 0; p < palette.size(); ++p)
      if (out[i] < 0 || distance(palette[p], stats[i]) <
                            distance(palette[static_cast<std::size_t>(out[i])], stats[i]))
        out[i] = static_cast<int>(p);
  }
  return out;
}

// The total cell error, cell by cell: count |e|^2 - 2 e.S.
Int128 total_error(const Stats& stats, const Palette& palette) {
  const std::vector<int> to = nearest(stats, palette);
  Int128 sum = 0;
  for (std::size_t i = 0; i < kCells; ++i) {
    if (to[i] < 0) continue;
    const ColorRecord& e = palette[static_cast<std::size_t>(to[i])];
    const CellSums& c = stats[i];
    sum += Int128{c.count} * (e.red * e.red + e.green * e.green + e.blue * e.blue) -
           2 * (Int128{c.red} * e.red + Int128{c.green} * e.green + Int128{c.blue} * e.blue);
  }
  return sum;
}

bool contains(const Palette& colors, const ColorRecord& c) {
  for (const ColorRecord& e : colors)
    if (e.matches(c)) return true;
  return false;
}

Palette model_step(const Stats& stats, const Palette& current) {
  const std::size_t n = current.size();
  const std::vector<int> to = nearest(stats, current);
  std::vector<CellSums> totals(n);
  for (std::size_t i = 0; i < kCells; ++i) {
    if (to[i] < 0) continue;
    CellSums& t = totals[static_cast<std::size_t>(to[i])];
    t.count += stats[i].count;
    t.red += stats[i].red;
    t.green += stats[i].green;
    t.blue += stats[i].blue;
  }
  Palette next = current, placed;
  std::vector<bool> empty(n);
  for (std::size_t p = 0; p < n; ++p) {
    empty[p] = totals[p].count == 0 || contains(placed, cell_mean(totals[p]));
    if (empty[p]) continue;
    const ColorRecord m = cell_mean(totals[p]);
    next[p] = ColorRecord(current[p].index, m.red, m.green, m.blue);
    placed.push_back(m);
  }
  std::set<std::size_t> taken;
  for (std::size_t p = 0; p < n; ++p) {
    if (!empty[p]) continue;
    std::size_t worst = kCells;
    Uint128 most = 0;
    for (std::size_t i = 0; i < kCells; ++i) {
      if (to[i] < 0 || taken.count(i) != 0 || contains(placed, cell_mean(stats[i]))) continue;
      const Uint128 error =
          Uint128{stats[i].count} *
          static_cast<unsigned>(distance(current[static_cast<std::size_t>(to[i])], stats[i]));
      if (worst == kCells || error > most) {
        worst = i;
        most = error;
      }
    }
    if (worst == kCells) continue;
    taken.insert(worst);
    const ColorRecord m = cell_mean(stats[worst]);
    next[p] = ColorRecord(current[p].index, m.red, m.green, m.blue);
    placed.push_back(m);
  }
  return next;
}

bool same_colors(const Palette& a, const Palette& b) {
  for (std::size_t p = 0; p < a.size(); ++p)
    if (!a[p].matches(b[p])) return false;
  return true;
}

int model_refine(const Stats& stats, Palette& palette, int max_iterations) {
  Palette current = palette, best = palette;
  Int128 least = total_error(stats, palette);
  int iterations = 0;
  while (iterations < max_iterations) {
    ++iterations;
    const Palette next = model_step(stats, current);
    if (same_colors(next, current)) break;
    current = next;
    const Int128 error = total_error(stats, current);
    if (error < least) {
      least = error;
      best = current;
    }
  }
  std::size_t darkest = 0, zero = 0;
  for (std::size_t p = 0; p < best.size(); ++p) {
    const int l = luminance(best[p]), d = luminance(best[darkest]);
    if (l < d || (l == d && best[p].index < best[darkest].index)) darkest = p;
    if (best[p].index == 0) zero = p;
  }
  std::swap(best[darkest], best[zero]);
  std::swap(best[darkest].index, best[zero].index);
  palette = best;
  return iterations;
}

// ---- Random statistics: cells whose sums are those of pixels inside them,
// and palettes that are spread, on multiples of 4 with every cell mean at a
// cell centre (so that many cells lie at equal distance from several
// entries, often along one channel alone) or drawn from a few colors (so
// that many entries start doubled).
enum class Kind { kSpread, kTies, kDoubled };

Stats random_stats(std::mt19937_64& rng, int cells, std::uint64_t max_count, Kind kind) {
  Stats stats = no_cells();
  for (int k = 0; k < cells; ++k) {
    const std::size_t cell = rng() % kCells;
    const std::uint64_t count = 1 + rng() % max_count;
    const palvex::CellLow low = palvex::cell_low_corner(cell);
    CellSums& c = stats[cell];
    const auto channel = [&](int lo) {
      const std::uint64_t base = count * static_cast<std::uint64_t>(lo);
      return kind == Kind::kTies ? base + 4 * count : base + rng() % (7 * count + 1);
    };
    c.count += count;
    c.red += channel(low.red);
    c.green += channel(low.green);
    c.blue += channel(low.blue);
  }
  return stats;
}

Palette random_palette(std::mt19937_64& rng, std::size_t n, Kind kind) {
  std::vector<std::array<int, 3>> colors;
  for (std::size_t p = 0; p < n; ++p) {
    const auto value = [&] {
      switch (kind) {
        case Kind::kTies:
          return static_cast<int>(rng() % 64) * 4;
        case Kind::kDoubled:
          return static_cast<int>(rng() % 2) * 200 + 20;
        case Kind::kSpread:
          break;
      }
      return static_cast<int>(rng() % 256);
    };
    colors.push_back({value(), value(), value()});
  }
  return search_order(colors);
}

// ---- Worked examples.

TEST(RefineWorked, EntriesMoveToTheRoundedMeanOfTheirCells) {
  // X: two pixels 8 and 9 (mean 8.5); Y: 40 and 41 (40.5); Z: one 240.
  // Against 100 and 0, X and Y go to 0 and Z to 100. The entry at 0 moves
  // to (17 + 81) / 4 = 24.5, rounded half up to 25, and the one at 100 to
  // 240; the second iteration assigns the same cells and nothing moves.
  Stats stats = no_cells();
  add(stats, 8, 8, 8);
  add(stats, 9, 9, 9);
  add(stats, 40, 40, 40);
  add(stats, 41, 41, 41);
  add(stats, 240, 240, 240);
  Palette palette = search_order({{100, 100, 100}, {0, 0, 0}});
  EXPECT_EQ(refine(stats, palette, 10), 2);
  EXPECT_EQ(entries(palette), (std::vector<Entry>{{1, 240, 240, 240}, {0, 25, 25, 25}}));
}

TEST(RefineWorked, ACellHalfwayGoesToTheLowerPosition) {
  struct Halfway {
    std::vector<std::array<int, 3>> cells, start;
    int iterations;
    std::vector<Entry> refined;
  };
  const Halfway cases[] = {
      // The cell at 20 is 10 from both 10 (position 0) and 30 (position 1):
      // it goes to position 0, which stays at (0 + 20) / 2 = 10, while
      // position 1 moves to its one cell, 40. Then 10 is the darker and
      // swaps into index 0. Sent to position 1, the cell would have given 0
      // and 30.
      {{{0, 0, 0}, {20, 0, 0}, {40, 0, 0}},
       {{10, 0, 0}, {30, 0, 0}},
       2,
       {{1, 40, 0, 0}, {0, 10, 0, 0}}},
      // 0 and 20 go to 10, 30 to 40; 40 moves to 30. Now 20 is halfway
      // between 30 (position 0) and its entry before, 10: it goes to 30,
      // which moves to 25, and 10 to 0. Had the cell stayed with 10, the
      // palette would have stopped at 30 and 10.
      {{{0, 0, 0}, {20, 0, 0}, {30, 0, 0}},
       {{40, 0, 0}, {10, 0, 0}},
       3,
       {{1, 25, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const Halfway& c : cases) {
    SCOPED_TRACE(c.iterations);
    Stats stats = no_cells();
    for (const auto& cell : c.cells) add(stats, cell[0], cell[1], cell[2]);
    Palette palette = search_order(c.start);
    EXPECT_EQ(refine(stats, palette, 10), c.iterations);
    EXPECT_EQ(entries(palette), c.refined);
  }
}

TEST(RefineWorked, AnEmptyEntryTakesTheWorstCellOfLowestNumber) {
  // Both cells go to 20: four pixels at 10 (error 4 * 160^2) and one at 40
  // (1 * 320^2), equal. White has no cell and takes the lower-numbered cell,
  // 10's, while 20 moves to 80 / 5 = 16. One iteration, then 10 is the
  // darker and swaps into index 0. Taking 40's cell would have left 40, 16.
  Stats stats = no_cells();
  add(stats, 10, 0, 0, 4);
  add(stats, 40, 0, 0);
  Palette palette = search_order({{255, 255, 255}, {20, 0, 0}});
  EXPECT_EQ(refine(stats, palette, 1), 1);
  EXPECT_EQ(entries(palette), (std::vector<Entry>{{1, 16, 0, 0}, {0, 10, 0, 0}}));
}

TEST(RefineWorked, APaletteNoBetterThanTheStartIsNotKept) {
  // One cell, 24 and 25: the entry at 24 moves to the mean 24.5, rounded to
  // 25, whose error is the same. Only a strictly lower error replaces the
  // start, so 24 stays.
  Stats stats = no_cells();
  add(stats, 24, 0, 0);
  add(stats, 25, 0, 0);
  Palette palette = search_order({{24, 0, 0}});
  EXPECT_EQ(refine(stats, palette, 10), 2);
  EXPECT_EQ(entries(palette), (std::vector<Entry>{{0, 24, 0, 0}}));

  // The entry at 24 moves to 25 as before. Cell D (19 pixels at 32, 21 at
  // 33: mean 32.525, in sixteenths 520.4, held as 520 = 32.5) is then as
  // near 25 as 40 and goes to 25, the lower position, though 40 is nearer
  // its exact mean: the error rises by 40 * 0.75 = 30, so after one
  // iteration the start stays.
  add(stats, 32, 0, 0, 19);
  add(stats, 33, 0, 0, 21);
  add(stats, 40, 0, 0, 600);
  add(stats, 0, 0, 0);
  const Palette start = search_order({{24, 0, 0}, {40, 0, 0}, {0, 0, 0}});
  const Palette step = search_order({{25, 0, 0}, {40, 0, 0}, {0, 0, 0}});
  ASSERT_EQ(text(total_error(stats, step) - total_error(stats, start)), "30");
  palette = start;
  EXPECT_EQ(refine(stats, palette, 1), 1);
  EXPECT_EQ(entries(palette), entries(start));
  // Given more iterations it goes on from 25 and ends below the start.
  palette = start;
  refine(stats, palette, 10);
  const Int128 before = total_error(stats, start), after = total_error(stats, palette);
  EXPECT_TRUE(after < before) << text(after) << " against " << text(before);
}

// ---- Empty and doubled entries.

TEST(RefineEmpty, DoubledAndFarEntriesEachEndWithCellsOfTheirOwn) {
  // Three clusters of cells; the start doubles one color and puts another
  // far from every cell.
  Stats stats = no_cells();
  for (int d = 0; d < 24; d += 8) {
    add(stats, 30 + d, 30, 30, 5);
    add(stats, 200, 40 + d, 40, 3);
    add(stats, 100, 100, 180 + d, 7);
  }
  Palette palette =
      search_order({{40, 40, 40}, {40, 40, 40}, {255, 0, 255}, {100, 100, 100}, {40, 40, 40}});
  EXPECT_LT(refine(stats, palette, 50), 50);
  const std::vector<int> to = nearest(stats, palette);
  for (std::size_t p = 0; p < palette.size(); ++p) {
    SCOPED_TRACE("position " + std::to_string(p));
    EXPECT_NE(std::count(to.begin(), to.end(), static_cast<int>(p)), 0);
    for (std::size_t q = 0; q < p; ++q) EXPECT_FALSE(palette[p].matches(palette[q]));
  }
}

TEST(RefineEmpty, AnEntryLandingOnAnEarlierOnesColorMoves) {
  // Five pixels each: R at red 19.6, green 4, blue 6 goes to position 0 at
  // red 10; P (20.4, 8, 0) and Q (20.4, 0, 12) go to position 1 at red 30.
  // Both means round to (20, 4, 6), so position 1 is doubled and takes the
  // worst cell whose mean is not placed: P and Q are as far from it, and Q
  // has the lower number. (20, 0, 12) is the darker, already at index 0.
  Stats stats = no_cells();
  const auto add_five = [&stats](int red, int green, int blue) {
    add(stats, red, green, blue, 3);
    add(stats, red + 1, green, blue, 2);
  };
  add(stats, 19, 4, 6, 2);
  add(stats, 20, 4, 6, 3);
  add_five(20, 8, 0);
  add_five(20, 0, 12);
  Palette palette = search_order({{10, 4, 6}, {30, 4, 6}});
  EXPECT_EQ(refine(stats, palette, 1), 1);
  EXPECT_EQ(entries(palette), (std::vector<Entry>{{1, 20, 4, 6}, {0, 20, 0, 12}}));
}

TEST(RefineEmpty, WithFewerCellsThanEntriesTheRestKeepTheirColors) {
  // One cell, at 50. Position 0 takes it (tying with the doubled position
  // 1); positions 1 and 2 find no cell whose color is not already placed
  // and keep theirs. Then the darkest, 10 at index 1, swaps into index 0.
  Stats stats = no_cells();
  add(stats, 50, 50, 50, 9);
  Palette palette = search_order({{10, 10, 10}, {10, 10, 10}, {200, 0, 0}});
  EXPECT_EQ(refine(stats, palette, 10), 2);
  EXPECT_EQ(entries(palette),
            (std::vector<Entry>{{2, 50, 50, 50}, {1, 200, 0, 0}, {0, 10, 10, 10}}));
}

TEST(RefineEmpty, WithoutPixelsNothingMoves) {
  const Stats stats = no_cells();
  Palette palette = search_order({{9, 9, 9}, {0, 0, 0}});
  EXPECT_EQ(refine(stats, palette, 10), 1);
  EXPECT_EQ(entries(palette), entries(search_order({{9, 9, 9}, {0, 0, 0}})));
}

// ---- Random statistics.

struct Case {
  std::uint64_t seed;
  int cells;
  std::size_t n;
  std::uint64_t max_count;
  Kind kind;
  int max_iterations;
};

// Small enough for the model's brute force; counts up to 2^44 over 2000
// cells reach the 2^55 pixels allowed.
const Case kCases[] = {
    {1, 300, 16, 1000, Kind::kSpread, 30}, {2, 2000, 64, 1000, Kind::kSpread, 30},
    {3, 1000, 37, 1, Kind::kSpread, 30},   {4, 2000, 24, std::uint64_t{1} << 44, Kind::kSpread, 30},
    {5, 800, 32, 5, Kind::kTies, 30},      {6, 3000, 64, 1, Kind::kTies, 30},
    {7, 500, 40, 100, Kind::kDoubled, 30}, {8, 30, 48, 10, Kind::kSpread, 30},
    {9, 1500, 256, 50, Kind::kSpread, 3},  {10, 1200, 1, 100, Kind::kSpread, 30},
};

TEST(RefineRandom, AgreesWithTheBruteForceModel) {
  for (const Case& c : kCases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::mt19937_64 rng(c.seed);
    const Stats stats = random_stats(rng, c.cells, c.max_count, c.kind);
    const Palette start = random_palette(rng, c.n, c.kind);
    Palette expected = start, palette = start;
    const int model_iterations = model_refine(stats, expected, c.max_iterations);
    EXPECT_EQ(refine(stats, palette, c.max_iterations), model_iterations);
    EXPECT_EQ(entries(palette), entries(expected));
  }
}

TEST(RefineRandom, NeverRaisesTheErrorAndKeepsSearchOrderAndDarkestAtZero) {
  for (const Case& c : kCases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::mt19937_64 rng(c.seed);
    const Stats stats = random_stats(rng, c.cells, c.max_count, c.kind);
    const Palette start = random_palette(rng, c.n, c.kind);
    Palette palette = start;
    refine(stats, palette, c.max_iterations);
    const Int128 before = total_error(stats, start), after = total_error(stats, palette);
    EXPECT_TRUE(after <= before) << text(after) << " against " << text(before);
    for (std::size_t p = 0; p < c.n; ++p) EXPECT_EQ(std::size_t{palette[p].index}, c.n - 1 - p);
    const ColorRecord& zero = palette[c.n - 1];
    for (const ColorRecord& e : palette) EXPECT_LE(luminance(zero), luminance(e));
  }
}

TEST(RefineRandom, AConvergedPaletteStaysAfterOneIteration) {
  for (const std::uint64_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const Stats stats = random_stats(rng, 4000, 200, Kind::kSpread);
    Palette palette = random_palette(rng, 48, Kind::kSpread);
    ASSERT_LT(refine(stats, palette, 200), 200);
    const Palette converged = palette;
    EXPECT_EQ(refine(stats, palette, 200), 1);
    EXPECT_EQ(entries(palette), entries(converged));
  }
}

TEST(RefineDarkest, WithoutIterationsOnlyTheDarkestMovesToIndexZero) {
  // (0, 0, 77) and (28, 0, 0) are both of luminance 2156, the lowest: the
  // lower index, 1, is the darkest and trades colors with index 0.
  Stats stats = no_cells();
  add(stats, 100, 100, 100);
  Palette palette = search_order({{0, 0, 77}, {28, 0, 0}, {200, 0, 0}});
  EXPECT_EQ(refine(stats, palette, 0), 0);
  EXPECT_EQ(entries(palette), (std::vector<Entry>{{2, 0, 0, 77}, {1, 200, 0, 0}, {0, 28, 0, 0}}));
}

}  // namespace
