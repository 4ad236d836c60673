#include "color_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "histogram.h"
#include "median_cut.h"
#include "representatives.h"

namespace {

using palvex::ColorLookup;
using palvex::ColorRecord;
using palvex::distance2;
using palvex::near_corner;
using palvex::search_list;

ColorRecord color(int r, int g, int b) { return ColorRecord(0, r, g, b); }

std::string text(const ColorRecord& c) {
  std::ostringstream out;
  out << '#' << int{c.index} << " (" << int{c.red} << ',' << int{c.green} << ',' << int{c.blue}
      << ')';
  return out.str();
}

std::size_t cell_number(const ColorRecord& c) {
  return (std::size_t{c.red} >> 3u) * 1024 + (std::size_t{c.green} >> 3u) * 32 + (c.blue >> 3u);
}

// `count` entries with palette indices from count - 1 down, the order the
// palette is built in.
std::vector<ColorRecord> indexed(const std::vector<ColorRecord>& colors) {
  std::vector<ColorRecord> out;
  const int n = static_cast<int>(colors.size());
  for (int p = 0; p < n; ++p) {
    const ColorRecord& c = colors[static_cast<std::size_t>(p)];
    out.push_back(ColorRecord(n - 1 - p, c.red, c.green, c.blue));
  }
  return out;
}

// For every cell: its eight extreme colours (each channel 8c or 8c + 7)
// and 24 more at random, 32768 x 32 colours in all, each looked up twice:
// by then the cell is busy and the second answers come from its cubes.
// Each answer of the lookup must be the very entry a search of the whole
// palette gives, and each candidate list must keep the palette's order.
// With a `list_budget`, the lists of all cells but the first few go to the
// spare slots.
void expect_same_as_full_search(const std::vector<ColorRecord>& palette,
                                std::size_t list_budget = ColorLookup::kListBudget) {
  static_assert(ColorLookup::kBusySearches <= 32);
  ColorLookup lookup(palette.data(), static_cast<std::int16_t>(palette.size()), list_budget);
  std::mt19937 rng(7);
  std::size_t checked = 0, wrong = 0;
  for (unsigned r = 0; r < 32; ++r)
    for (unsigned g = 0; g < 32; ++g)
      for (unsigned b = 0; b < 32; ++b) {
        std::vector<ColorRecord> colours;
        for (int k = 0; k < 32; ++k) {
          const auto pick = [&](unsigned cell, int bit) {
            const unsigned offset = k < 8 ? static_cast<unsigned>((k >> bit) & 1) * 7u
                                          : static_cast<unsigned>(rng() % 8);
            return static_cast<int>(8 * cell + offset);
          };
          colours.push_back(ColorRecord(0x5A, pick(r, 2), pick(g, 1), pick(b, 0)));
        }
        for (int round = 0; round < 2; ++round)
          for (const ColorRecord& c : colours) {
            const ColorRecord& got = lookup.nearest(c);
            const ColorRecord& want = search_list(palette.data(), c, palette.size());
            ++checked;
            if ((got.index != want.index || !got.matches(want)) && ++wrong <= 5)
              ADD_FAILURE() << "colour " << text(c) << (round == 0 ? "" : " (again)")
                            << ": lookup gives " << text(got) << ", the palette's nearest is "
                            << text(want);
          }
        // The list: a subsequence of the palette, copies with their indices.
        const ColorRecord* list = lookup.lists.at(r, g, b);
        const std::size_t m = lookup.counts[(r * 32 + g) * 32 + b];
        ASSERT_NE(list, nullptr);
        ASSERT_GE(m, 1u);
        std::size_t p = 0;
        for (std::size_t k = 0; k < m; ++k) {
          while (p < palette.size() &&
                 !(palette[p].index == list[k].index && palette[p].matches(list[k])))
            ++p;
          ASSERT_LT(p, palette.size()) << "list entry " << k << " out of palette order";
          ++p;
        }
      }
  EXPECT_EQ(wrong, 0u) << "of " << checked << " colours";
  EXPECT_GE(checked, 1'000'000u);
  EXPECT_LE(lookup.pool_entries(), list_budget);
}

TEST(ColorLookupTest, Distance2SumsTheSquaredChannelDifferences) {
  struct Case {
    ColorRecord a, b;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {color(0, 0, 0), color(255, 255, 255), 3 * 255 * 255},  // beyond 16 bits
      {color(10, 20, 30), color(13, 16, 30), 25},
      {color(13, 16, 30), color(10, 20, 30), 25},
      {color(255, 0, 0), color(0, 0, 0), 65025},
      {ColorRecord(5, 1, 2, 3), ColorRecord(9, 1, 2, 3), 0},  // the index plays no part
      {color(200, 100, 50), color(100, 200, 51), 20001},
  };
  for (const Case& c : cases)
    EXPECT_EQ(distance2(c.a, c.b), c.want) << text(c.a) << " " << text(c.b);
  for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(palvex::squares[i], i * i);
}

TEST(ColorLookupTest, SearchListTakesTheFirstOfTheNearest) {
  const std::vector<ColorRecord> list = {ColorRecord(3, 10, 0, 0), ColorRecord(2, 0, 0, 0),
                                         ColorRecord(1, 0, 0, 0), ColorRecord(0, 5, 5, 5)};
  struct Case {
    ColorRecord c;
    std::size_t m;
    std::size_t want;  // position in the list
  };
  const std::vector<Case> cases = {
      {color(5, 0, 0), 4, 0},  // 25 from the first three: the first wins
      {color(0, 0, 0), 4, 1},  // exact, and the same colour again later
      {color(4, 4, 4), 4, 3},       {color(4, 4, 4), 3, 1},  // only the first m entries count
      {color(255, 255, 255), 1, 0}, {color(7, 0, 0), 4, 0}, {color(3, 1, 1), 4, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(&search_list(list.data(), c.c, c.m), &list[c.want]) << text(c.c) << " m " << c.m;

  // Longer lists, searched in groups: ties across groups and with the
  // entries after the last whole group still go to the first.
  std::vector<ColorRecord> long_list(9, ColorRecord(7, 100, 100, 100));
  long_list[0] = ColorRecord(8, 200, 200, 200);
  long_list[1] = ColorRecord(6, 10, 0, 0);
  long_list[5] = ColorRecord(5, 0, 0, 0);
  long_list[8] = ColorRecord(4, 0, 0, 0);
  const std::vector<Case> long_cases = {
      {color(5, 0, 0), 9, 1},       {color(5, 0, 0), 8, 1},    {color(5, 0, 0), 6, 1},
      {color(0, 0, 0), 9, 5},       {color(0, 0, 0), 5, 1},    {color(1, 0, 0), 9, 5},
      {color(200, 200, 200), 9, 0}, {color(99, 99, 99), 9, 2},
  };
  for (const Case& c : long_cases)
    EXPECT_EQ(&search_list(long_list.data(), c.c, c.m), &long_list[c.want])
        << text(c.c) << " m " << c.m;
}

TEST(ColorLookupTest, NearCornerTestsTheEightCornersWithin) {
  // The cell with centre 100,100,100 spans 96..104 on each channel. An
  // entry 6 beyond one corner on each channel is 108 from that corner and
  // farther from the other seven, so each corner of the walk is tried.
  const ColorRecord centre = color(100, 100, 100);
  for (int corner = 0; corner < 8; ++corner) {
    const auto away = [&](int bit) { return (corner >> bit) & 1 ? 110 : 90; };
    const ColorRecord entry = color(away(2), away(1), away(0));
    EXPECT_TRUE(near_corner(centre, entry, 108)) << text(entry);
    EXPECT_FALSE(near_corner(centre, entry, 107)) << text(entry);
  }
  struct Case {
    ColorRecord centre, entry;
    std::uint32_t radius;
    bool want;
  };
  const std::vector<Case> cases = {
      {color(4, 4, 4), color(0, 0, 0), 0, true},
      {color(4, 4, 4), color(8, 8, 8), 0, true},
      {color(4, 4, 4), color(9, 8, 8), 0, false},
      {color(4, 4, 4), color(9, 8, 8), 1, true},
      {color(4, 4, 4), color(4, 4, 4), 47, false},  // 16 + 16 + 16 from every corner
      {color(4, 4, 4), color(4, 4, 4), 48, true},
      // The top cell's high corner is 255, not 256.
      {color(252, 252, 252), color(255, 255, 255), 0, true},
      {color(252, 4, 252), color(255, 8, 248), 0, true},
      {color(252, 252, 252), color(0, 0, 0), 3 * 248 * 248, true},
      {color(252, 252, 252), color(0, 0, 0), 3 * 248 * 248 - 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(near_corner(c.centre, c.entry, c.radius), c.want)
        << text(c.centre) << " " << text(c.entry) << " radius " << c.radius;
}

TEST(ColorLookupTest, ListsAreBuiltOnFirstUseAndKept) {
  const std::vector<ColorRecord> palette =
      indexed({color(0, 0, 0), color(255, 255, 255), color(128, 64, 32), color(60, 60, 200)});
  ColorLookup lookup(palette.data(), 4);
  auto lists_built = [&] {
    std::size_t n = 0;
    for (unsigned r = 0; r < 32; ++r)
      for (unsigned g = 0; g < 32; ++g)
        for (unsigned b = 0; b < 32; ++b) n += lookup.lists.at(r, g, b) != nullptr;
    return n;
  };
  EXPECT_EQ(lists_built(), 0u);

  const ColorRecord& first = lookup.nearest(color(130, 60, 30));
  EXPECT_EQ(first.index, 1);
  EXPECT_EQ(lists_built(), 1u);
  const ColorRecord* list = lookup.lists.at(16, 7, 3);
  const std::uint16_t count = lookup.counts[(16 * 32 + 7) * 32 + 3];
  ASSERT_NE(list, nullptr);
  EXPECT_GE(&first, list);
  EXPECT_LT(&first, list + count);

  // Another colour of the cell searches the same list; colours of other cells
  // leave it and the answer given before alone.
  EXPECT_EQ(&lookup.nearest(color(135, 63, 31)), &first);
  lookup.nearest(color(0, 0, 0));
  lookup.nearest(color(255, 255, 255));
  EXPECT_EQ(lists_built(), 3u);
  EXPECT_EQ(lookup.lists.at(16, 7, 3), list);
  EXPECT_EQ(lookup.counts[(16 * 32 + 7) * 32 + 3], count);
  EXPECT_EQ(first.index, 1);
  EXPECT_TRUE(first.matches(color(128, 64, 32)));
}

TEST(ColorLookupTest, TiesGoToTheEarlierPaletteEntry) {
  struct Case {
    const char* name;
    std::vector<ColorRecord> palette;
    ColorRecord c;
    int want_index;
  };
  const std::vector<Case> cases = {
      {"higher index first",
       {ColorRecord(1, 10, 0, 0), ColorRecord(0, 0, 0, 0)},
       color(5, 0, 0),
       1},
      {"lower index first", {ColorRecord(0, 0, 0, 0), ColorRecord(1, 10, 0, 0)}, color(5, 0, 0), 0},
      {"entries in other cells",
       {ColorRecord(1, 0, 40, 0), ColorRecord(0, 0, 0, 40)},
       color(0, 20, 20),
       1},
      {"the same colour twice",
       {ColorRecord(2, 90, 90, 90), ColorRecord(1, 90, 90, 90), ColorRecord(0, 0, 0, 0)},
       color(90, 90, 90),
       2},
      {"in the top cell",
       {ColorRecord(1, 255, 255, 245), ColorRecord(0, 255, 255, 255)},
       color(255, 255, 250),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorLookup lookup(c.palette.data(), static_cast<std::int16_t>(c.palette.size()));
    EXPECT_EQ(lookup.nearest(c.c).index, c.want_index);
  }
}

TEST(ColorLookupTest, ColourOfAPaletteEntryFindsThatEntry) {
  std::mt19937 rng(11);
  std::vector<ColorRecord> colors;
  for (int k = 0; k < 256; ++k)
    colors.push_back(color(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                           static_cast<int>(rng() % 256)));
  const std::vector<ColorRecord> palette = indexed(colors);
  ColorLookup lookup(palette.data(), 256);
  for (const ColorRecord& entry : palette) {
    const ColorRecord& got = lookup.nearest(entry);
    EXPECT_EQ(distance2(got, entry), 0u);
    // A repeated colour answers with its first entry.
    EXPECT_EQ(got.index, search_list(palette.data(), entry, 256).index);
  }
}

TEST(ColorLookupTest, CellWhereAllTwoHundredFiftySixEntriesQualify) {
  // 256 entries of one colour: each is as near as the anchor to every corner.
  const std::vector<ColorRecord> palette =
      indexed(std::vector<ColorRecord>(256, color(100, 150, 200)));
  ColorLookup lookup(palette.data(), 256);
  const ColorRecord& got = lookup.nearest(color(3, 250, 9));
  EXPECT_EQ(got.index, 255);
  EXPECT_EQ(lookup.counts[(0 * 32 + 31) * 32 + 1], 256);
  const ColorRecord* list = lookup.lists.at(0, 31, 1);
  for (std::size_t k = 0; k < 256; ++k) ASSERT_EQ(list[k].index, 255 - k);
  EXPECT_EQ(&lookup.nearest(color(7, 255, 15)), &list[0]);
}

// Lists beyond the pool's budget live in spare slots that other cells take
// over; a cell met again builds its list anew. 256 equal entries put all
// of them in every cell's list (32 MiB over all cells without the budget).
TEST(ColorLookupTest, ListsBeyondTheBudgetGiveTheSameAnswers) {
  const std::vector<ColorRecord> equal =
      indexed(std::vector<ColorRecord>(256, color(100, 150, 200)));
  ColorLookup lookup(equal.data(), 256);
  for (std::size_t cell = 0; cell < 32768; ++cell) {
    const ColorRecord c(0, static_cast<int>(cell >> 10 << 3),
                        static_cast<int>((cell >> 5 & 31) << 3),
                        static_cast<int>((cell & 31) << 3));
    ASSERT_EQ(lookup.nearest(c).index, 255) << text(c);
  }
  EXPECT_LE(lookup.pool_entries(), ColorLookup::kListBudget);
  // The last two cells of slot 0 take it in turn: an answer from a slot is
  // the palette's own entry, which no later lookup changes.
  static_assert(32640 % ColorLookup::kSpareLists == 0 && 32704 % ColorLookup::kSpareLists == 0);
  ASSERT_EQ(lookup.lists.at(31, 28, 0), nullptr) << "cell 32640 still holds slot 0";
  const ColorRecord& first = lookup.nearest(color(248, 224, 0));
  EXPECT_EQ(&first, &equal[0]);
  lookup.nearest(color(248, 240, 0));
  EXPECT_EQ(lookup.lists.at(31, 28, 0), nullptr);
  EXPECT_NE(lookup.lists.at(31, 30, 0), nullptr);

  std::mt19937 rng(29);
  std::vector<ColorRecord> crowded;
  for (int k = 0; k < 256; ++k)
    crowded.push_back(color(96 + static_cast<int>(rng() % 40), 96 + static_cast<int>(rng() % 40),
                            96 + static_cast<int>(rng() % 40)));
  for (const std::size_t budget : {std::size_t{0}, std::size_t{300}, std::size_t{20000}}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    expect_same_as_full_search(indexed(crowded), budget);
  }
}

// Once a cell is busy, its cubes answer with one entry, with one of two
// as recorded for each colour, or (shared by more) with the search. Every
// colour of every 31st cell, in palettes whose cubes take these forms,
// against the whole palette.
TEST(ColorLookupTest, BusyCellsAnswerEveryColourAsTheFullSearch) {
  std::mt19937 rng(23);
  const auto random_colours = [&](int n, int lo, int span) {
    std::vector<ColorRecord> colours;
    for (int k = 0; k < n; ++k)
      colours.push_back(color(lo + static_cast<int>(rng() % static_cast<unsigned>(span)),
                              lo + static_cast<int>(rng() % static_cast<unsigned>(span)),
                              lo + static_cast<int>(rng() % static_cast<unsigned>(span))));
    return colours;
  };
  std::vector<ColorRecord> lattice;
  for (int round = 0; round < 2; ++round)
    for (int r : {0, 86, 172, 255})
      for (int g : {0, 86, 172})
        for (int b : {0, 86, 172, 255}) lattice.push_back(color(r, g, b));
  struct Case {
    const char* name;
    std::vector<ColorRecord> palette;
    bool two_entry_cubes, cubes_shared_by_more;
  };
  const Case cases[] = {
      {"random", indexed(random_colours(256, 0, 256)), true, false},
      {"crowded", indexed(random_colours(256, 96, 40)), true, true},
      {"lattice with ties and repeats", indexed(lattice), false, false},
  };
  for (const auto& [name, palette, two_entry_cubes, cubes_shared_by_more] : cases) {
    SCOPED_TRACE(name);
    ColorLookup lookup(palette.data(), static_cast<std::int16_t>(palette.size()));
    std::size_t wrong = 0, singles = 0, twos = 0, searched = 0;
    for (std::size_t cell = 0; cell < 32768; cell += 31) {
      const auto at = [&](std::size_t k) {
        return ColorRecord(0, static_cast<int>((cell >> 10) * 8 + (k >> 6)),
                           static_cast<int>((cell >> 5 & 31) * 8 + (k >> 3 & 7)),
                           static_cast<int>((cell & 31) * 8 + (k & 7)));
      };
      for (std::size_t k = 0; k < ColorLookup::kBusySearches; ++k) lookup.nearest(at(k * 13 % 512));
      for (std::size_t cube = 0; cube < ColorLookup::kCellCubes; ++cube) {
        const std::uint8_t* at_cube =
            &lookup.cubes[(cell * ColorLookup::kCellCubes + cube) * ColorLookup::kCubeBytes];
        (at_cube[0] == 0 ? searched : at_cube[0] == 0xFF ? singles : twos)++;
      }
      for (std::size_t k = 0; k < 512; ++k) {
        const ColorRecord c = at(k);
        const ColorRecord& got = lookup.nearest(c);
        const ColorRecord& want = search_list(palette.data(), c, palette.size());
        if ((got.index != want.index || !got.matches(want)) && ++wrong <= 5)
          ADD_FAILURE() << "colour " << text(c) << ": lookup gives " << text(got)
                        << ", the palette's nearest is " << text(want);
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(singles, 0u);
    if (two_entry_cubes) {
      EXPECT_GT(twos, 0u);
    }
    if (cubes_shared_by_more) {
      EXPECT_GT(searched, 0u);
    }
  }
}

TEST(ColorLookupTest, OneEntryPaletteAnswersEveryColour) {
  const std::vector<ColorRecord> palette = {ColorRecord(0, 90, 160, 30)};
  expect_same_as_full_search(palette);
  ColorLookup lookup(palette.data(), 1);
  for (const ColorRecord c :
       {color(0, 0, 0), color(255, 255, 255), color(90, 160, 30), color(3, 250, 128)}) {
    EXPECT_TRUE(lookup.nearest(c).matches(palette[0]));
    EXPECT_EQ(lookup.counts[cell_number(c)], 1);
  }
}

TEST(ColorLookupTest, RandomPaletteMatchesFullSearch) {
  std::mt19937 rng(3);
  std::vector<ColorRecord> colors;
  for (int k = 0; k < 256; ++k)
    colors.push_back(color(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                           static_cast<int>(rng() % 256)));
  expect_same_as_full_search(indexed(colors));
}

TEST(ColorLookupTest, PaletteCrowdedAtTheTopMatchesFullSearch) {
  // Entries within 232..255: the top cells' lists depend on their high
  // corner being 255.
  std::mt19937 rng(13);
  std::vector<ColorRecord> colors;
  for (int k = 0; k < 256; ++k)
    colors.push_back(color(232 + static_cast<int>(rng() % 24), 232 + static_cast<int>(rng() % 24),
                           232 + static_cast<int>(rng() % 24)));
  expect_same_as_full_search(indexed(colors));
}

TEST(ColorLookupTest, LatticePaletteWithTiesAndRepeatsMatchesFullSearch) {
  // Channels 0, 86, 172 (and 255 for the top cells): colours halfway between
  // two entries tie, and every entry appears twice.
  std::vector<ColorRecord> colors;
  for (int round = 0; round < 2; ++round)
    for (int r : {0, 86, 172, 255})
      for (int g : {0, 86, 172})
        for (int b : {0, 86, 172, 255}) colors.push_back(color(r, g, b));
  std::shuffle(colors.begin(), colors.end(), std::mt19937(5));
  expect_same_as_full_search(indexed(colors));
}

// A palette as a run makes it: a smooth image with some noise, cut into 256
// boxes.
TEST(ColorLookupTest, MedianCutPaletteMatchesFullSearch) {
  palvex::reset_representatives();
  std::mt19937 rng(17);
  std::vector<std::uint8_t> red, green, blue;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const auto noise = [&] { return static_cast<int>(rng() % 24); };
      red.push_back(static_cast<std::uint8_t>(std::min(255, x + noise())));
      green.push_back(static_cast<std::uint8_t>(std::min(255, (x + y) / 2 + noise())));
      blue.push_back(static_cast<std::uint8_t>(std::min(255, 255 - y + noise() / 2)));
    }
  {
    palvex::Histogram hist(32);
    for (std::size_t k = 0; k < red.size(); ++k)
      hist.increment(red[k] >> 3u, green[k] >> 3u, blue[k] >> 3u);
    palvex::set_box_list(palvex::median_cut(hist, 256));
    palvex::build_cell_box_map();
    for (std::size_t at = 0; at < red.size(); at += 256)
      palvex::accumulate(0, &red[at], &green[at], &blue[at], 256);
  }
  const ColorLookup* lookup = palvex::FindAverages();
  ASSERT_EQ(lookup->palette_size, 256);
  const std::vector<ColorRecord> palette(lookup->palette, lookup->palette + 256);
  palvex::reset_representatives();
  expect_same_as_full_search(palette);
}

}  // namespace
