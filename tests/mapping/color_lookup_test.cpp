// The nearest-color lookup: distances, list searches and their ties, the corner test, and
// every path of the lookup (answer tables, single candidates, candidate lists) against a search
// of the whole palette.
#include "mapping/color_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using palvex::CandidateLists;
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

std::vector<ColorRecord> random_colours(std::uint32_t seed, int n, int lo, int span) {
  std::mt19937 rng(seed);
  std::vector<ColorRecord> colours;
  for (int k = 0; k < n; ++k)
    colours.push_back(color(lo + static_cast<int>(rng() % static_cast<unsigned>(span)),
                            lo + static_cast<int>(rng() % static_cast<unsigned>(span)),
                            lo + static_cast<int>(rng() % static_cast<unsigned>(span))));
  return colours;
}

// A palette as a run makes it: what palvex's median cut and box averages made of a smooth
// 256x256 image with some noise (at x, y: red x + n, green (x + y) / 2 + n, blue 255 - y + n / 2,
// each at most 255, n the next std::mt19937(17) value modulo 24, a fresh one for every channel,
// row by row), cut into 256 boxes. The palette in search order, from index 255 down to 0;
// recorded here, so that the tests of this stage need no other.
const std::uint8_t kMedianCutColors[256][3] = {
    {106, 60, 250},  {80, 87, 185},   {19, 133, 19},   {119, 91, 207},  {160, 139, 154},
    {247, 203, 114}, {70, 52, 232},   {47, 125, 67},   {67, 61, 215},   {101, 86, 212},
    {182, 198, 46},  {130, 134, 125}, {253, 156, 218}, {47, 61, 195},   {92, 73, 202},
    {122, 112, 155}, {226, 214, 84},  {225, 135, 216}, {67, 92, 159},   {66, 101, 125},
    {239, 225, 59},  {198, 198, 61},  {219, 197, 108}, {253, 238, 61},  {132, 126, 164},
    {213, 238, 18},  {122, 176, 27},  {213, 174, 150}, {125, 86, 237},  {131, 150, 114},
    {219, 133, 236}, {210, 176, 115}, {243, 192, 116}, {202, 214, 57},  {15, 67, 152},
    {179, 160, 115}, {157, 118, 183}, {125, 166, 55},  {33, 113, 87},   {103, 156, 56},
    {236, 169, 156}, {216, 187, 114}, {40, 32, 234},   {127, 191, 13},  {223, 220, 59},
    {101, 118, 148}, {153, 145, 121}, {41, 136, 26},   {154, 128, 156}, {191, 151, 157},
    {130, 71, 250},  {62, 40, 250},   {215, 123, 241}, {151, 166, 81},  {189, 117, 216},
    {188, 182, 87},  {98, 88, 188},   {42, 131, 47},   {19, 81, 127},   {19, 58, 175},
    {207, 110, 245}, {156, 181, 56},  {124, 101, 184}, {156, 190, 40},  {244, 131, 244},
    {65, 72, 178},   {135, 94, 210},  {20, 122, 47},   {242, 234, 43},  {81, 46, 250},
    {174, 95, 245},  {253, 253, 13},  {41, 96, 106},   {51, 114, 100},  {150, 102, 209},
    {118, 156, 76},  {227, 154, 196}, {153, 81, 247},  {70, 157, 19},   {99, 183, 12},
    {15, 94, 97},    {209, 224, 20},  {98, 131, 103},  {191, 224, 13},  {86, 165, 19},
    {91, 154, 59},   {230, 236, 20},  {209, 160, 149}, {78, 94, 154},   {98, 67, 231},
    {127, 151, 95},  {198, 136, 184}, {151, 197, 19},  {28, 149, 16},   {162, 216, 13},
    {55, 151, 23},   {253, 160, 195}, {105, 119, 125}, {62, 135, 49},   {14, 29, 226},
    {192, 217, 34},  {130, 191, 30},  {161, 115, 206}, {127, 127, 143}, {251, 189, 160},
    {162, 151, 142}, {102, 136, 88},  {253, 223, 67},  {195, 179, 113}, {238, 158, 188},
    {211, 156, 167}, {68, 112, 105},  {33, 86, 142},   {248, 139, 235}, {104, 151, 86},
    {78, 136, 64},   {253, 218, 95},  {44, 84, 162},   {241, 235, 35},  {51, 50, 228},
    {160, 179, 78},  {240, 179, 148}, {26, 47, 214},   {155, 155, 115}, {195, 116, 240},
    {108, 134, 121}, {75, 127, 102},  {251, 252, 32},  {14, 108, 68},   {42, 27, 253},
    {183, 128, 199}, {253, 194, 143}, {133, 109, 202}, {36, 109, 106},  {218, 201, 68},
    {196, 149, 186}, {59, 148, 50},   {110, 74, 247},  {68, 119, 88},   {183, 191, 71},
    {15, 44, 196},   {165, 108, 235}, {243, 216, 91},  {130, 173, 72},  {164, 189, 73},
    {74, 134, 86},   {164, 124, 203}, {253, 213, 115}, {42, 75, 158},   {171, 213, 32},
    {155, 91, 243},  {29, 125, 65},   {165, 173, 106}, {156, 99, 238},  {55, 93, 143},
    {98, 107, 152},  {248, 241, 21},  {134, 159, 76},  {95, 70, 219},   {83, 152, 58},
    {239, 165, 171}, {43, 48, 226},   {218, 137, 196}, {83, 61, 247},   {96, 97, 157},
    {156, 163, 111}, {27, 61, 192},   {187, 177, 111}, {87, 111, 124},  {30, 47, 197},
    {182, 137, 163}, {63, 130, 71},   {187, 113, 238}, {239, 155, 206}, {214, 173, 131},
    {215, 196, 87},  {84, 125, 120},  {237, 252, 12},  {27, 68, 153},   {139, 89, 238},
    {40, 65, 163},   {241, 122, 249}, {219, 152, 194}, {254, 149, 243}, {246, 189, 131},
    {182, 132, 184}, {125, 109, 171}, {93, 162, 35},   {235, 201, 88},  {31, 111, 69},
    {240, 150, 227}, {179, 152, 151}, {42, 65, 179},   {101, 102, 184}, {254, 171, 190},
    {192, 165, 147}, {22, 29, 248},   {211, 151, 191}, {59, 86, 168},   {210, 220, 43},
    {99, 98, 171},   {181, 157, 131}, {67, 66, 203},   {124, 172, 43},  {196, 197, 85},
    {196, 133, 214}, {80, 110, 145},  {121, 73, 232},  {247, 179, 167}, {163, 197, 54},
    {122, 137, 104}, {43, 90, 131},   {20, 88, 115},   {102, 170, 20},  {166, 169, 84},
    {96, 138, 70},   {222, 114, 248}, {166, 201, 22},  {166, 105, 211}, {27, 94, 98},
    {179, 112, 237}, {156, 125, 171}, {179, 174, 112}, {27, 31, 225},   {163, 133, 182},
    {43, 92, 123},   {238, 190, 142}, {66, 68, 195},   {75, 151, 55},   {69, 114, 121},
    {190, 97, 248},  {20, 128, 35},   {43, 153, 17},   {209, 221, 35},  {56, 164, 14},
    {132, 204, 12},  {73, 172, 15},   {179, 220, 12},  {254, 180, 184}, {134, 187, 47},
    {29, 44, 232},   {249, 139, 252}, {165, 148, 159}, {161, 203, 39},  {77, 68, 230},
    {134, 140, 142}, {240, 172, 184}, {130, 115, 183}, {134, 164, 94},  {253, 220, 83},
    {71, 153, 35},   {198, 130, 203}, {100, 180, 29},  {129, 179, 53},  {105, 172, 49},
    {19, 15, 250}};

std::vector<ColorRecord> median_cut_palette() {
  std::vector<ColorRecord> colors;
  for (const auto& c : kMedianCutColors) colors.push_back(color(c[0], c[1], c[2]));
  return indexed(colors);
}

struct NamedPalette {
  const char* name;
  std::vector<ColorRecord> palette;
};

// The palettes every path of the lookup is tried with.
const std::vector<NamedPalette>& named_palettes() {
  static const std::vector<NamedPalette> palettes = [] {
    std::vector<ColorRecord> lattice;
    // Channels 0, 86, 172 (and 255 for the top cells): colours halfway
    // between two entries tie, and every entry appears twice.
    for (int round = 0; round < 2; ++round)
      for (int r : {0, 86, 172, 255})
        for (int g : {0, 86, 172})
          for (int b : {0, 86, 172, 255}) lattice.push_back(color(r, g, b));
    std::shuffle(lattice.begin(), lattice.end(), std::mt19937(5));
    // 128 colours, each twice: the first 40, all 128, then the rest.
    const std::vector<ColorRecord> once = random_colours(19, 128, 0, 256);
    std::vector<ColorRecord> repeats;
    for (std::size_t k = 0; k < 256; ++k)
      repeats.push_back(once[k < 40 ? k : k < 168 ? k - 40 : k - 128]);
    return std::vector<NamedPalette>{
        {"one entry", {ColorRecord(0, 90, 160, 30)}},
        {"two entries, most cells with one candidate",
         indexed({color(20, 30, 40), color(230, 220, 210)})},
        {"random", indexed(random_colours(3, 256, 0, 256))},
        // Entries within 232..255: the top cells depend on their high
        // corner being 255.
        {"crowded at the top", indexed(random_colours(13, 256, 232, 24))},
        {"crowded in the middle", indexed(random_colours(29, 256, 96, 40))},
        {"lattice with ties and repeats", indexed(lattice)},
        {"random with every entry twice", indexed(repeats)},
        // Each entry is as near as the anchor to every corner: every cell's
        // list holds all 256.
        {"all equal", indexed(std::vector<ColorRecord>(256, color(100, 150, 200)))},
        {"median cut", median_cut_palette()},
    };
  }();
  return palettes;
}

// The colours tried in every cell, cell after cell: its eight extreme
// colours (each channel 8c or 8c + 7), 4 more at random and the colours of
// the palette's entries in it, and for every 31st cell all its 512 colours;
// each with the entry a search of the whole palette gives.
struct Probe {
  ColorRecord colour;
  const ColorRecord* want;
};

std::vector<Probe> probes_of(const std::vector<ColorRecord>& palette) {
  std::mt19937 rng(7);
  std::vector<Probe> probes;
  for (std::size_t cell = 0; cell < 32768; ++cell) {
    const auto at = [&](std::size_t offset) {
      return ColorRecord(0x5A, static_cast<int>((cell >> 10) * 8 + (offset >> 6)),
                         static_cast<int>((cell >> 5 & 31) * 8 + (offset >> 3 & 7)),
                         static_cast<int>((cell & 31) * 8 + (offset & 7)));
    };
    std::vector<ColorRecord> colours;
    if (cell % 31 == 0) {
      for (std::size_t offset = 0; offset < 512; ++offset) colours.push_back(at(offset));
    } else {
      for (std::size_t k = 0; k < 8; ++k)
        colours.push_back(at((k >> 2) * 448 + (k >> 1 & 1) * 56 + (k & 1) * 7));
      for (int k = 0; k < 4; ++k) colours.push_back(at(rng() % 512));
    }
    for (const ColorRecord& entry : palette)
      if (palvex::cell_number(entry) == cell) colours.push_back(entry);
    for (const ColorRecord& c : colours)
      probes.push_back({c, &search_list(palette.data(), c, palette.size())});
  }
  return probes;
}

// Each probe looked up twice, in cell order: every answer must be the very
// entry of the palette that the full search gives.
void expect_same_as_full_search(ColorLookup& lookup, const std::vector<Probe>& probes) {
  std::size_t wrong = 0;
  for (std::size_t at = 0; at < probes.size();) {
    std::size_t end = at;
    while (end < probes.size() &&
           palvex::cell_number(probes[end].colour) == palvex::cell_number(probes[at].colour))
      ++end;
    for (int round = 0; round < 2; ++round)
      for (std::size_t k = at; k < end; ++k) {
        const ColorRecord& got = lookup.nearest(probes[k].colour);
        if (&got != probes[k].want && ++wrong <= 5)
          ADD_FAILURE() << "colour " << text(probes[k].colour) << (round == 0 ? "" : " (again)")
                        << ": lookup gives " << text(got) << ", the palette's nearest is "
                        << text(*probes[k].want);
      }
    at = end;
  }
  EXPECT_EQ(wrong, 0u) << "of " << probes.size() << " colours";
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

// Every path of the lookup against a search of the whole palette, for each
// named palette: tables built on first meeting (and the one-candidate
// shortcut), the store spent after a few tables, no store at all (every cell
// that needs a table searches its list), and lists beyond their pool's
// budget in spare slots that other cells take over.
TEST(ColorLookupTest, EveryPathAnswersAsTheFullSearch) {
  struct Path {
    const char* name;
    std::size_t table_bytes, list_entries;
  };
  const Path paths[] = {
      {"tables", ColorLookup::kTableBudget, CandidateLists::kDefaultBudget},
      {"store spent after 100 tables", 100 * palvex::AnswerTables::kTableBytes,
       CandidateLists::kDefaultBudget},
      {"lists only", 0, CandidateLists::kDefaultBudget},
      {"lists in spare slots", 0, 300},
  };
  for (const NamedPalette& p : named_palettes()) {
    const std::vector<Probe> probes = probes_of(p.palette);
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(p.name) + ", " + path.name);
      ColorLookup lookup(p.palette.data(), static_cast<std::int16_t>(p.palette.size()),
                         path.table_bytes, path.list_entries);
      expect_same_as_full_search(lookup, probes);
      const ColorLookup::View v = lookup.view();
      EXPECT_EQ(v.tables + v.singles + v.listed, 32768u);
      EXPECT_LE(v.tables * palvex::AnswerTables::kTableBytes, path.table_bytes);
      EXPECT_LE(v.list_pool_entries, path.list_entries);
      if (p.palette.size() == 1) {
        EXPECT_EQ(v.singles, 32768u);
      }
      if (path.table_bytes == 0) {
        EXPECT_EQ(v.tables, 0u);
      }
      // A cell is left to its list only once the store is spent.
      if (v.listed != 0) {
        EXPECT_EQ(v.tables, path.table_bytes / palvex::AnswerTables::kTableBytes);
      }
    }
  }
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
  for (const Case& c : cases)
    for (const std::size_t table_bytes : {ColorLookup::kTableBudget, std::size_t{0}}) {
      SCOPED_TRACE(std::string(c.name) + (table_bytes == 0 ? ", lists only" : ""));
      ColorLookup lookup(c.palette.data(), static_cast<std::int16_t>(c.palette.size()),
                         table_bytes);
      EXPECT_EQ(lookup.nearest(c.c).index, c.want_index);
    }
}

// A cell is answered from its first meeting on, and only cells met are.
TEST(ColorLookupTest, CellsAreMetOnFirstUse) {
  const std::vector<ColorRecord> palette =
      indexed({color(0, 0, 0), color(255, 255, 255), color(128, 64, 32), color(60, 60, 200)});
  ColorLookup lookup(palette.data(), 4);
  EXPECT_EQ(lookup.view().tables + lookup.view().singles, 0u);
  const ColorRecord& first = lookup.nearest(color(130, 60, 30));
  EXPECT_EQ(&first, &palette[2]);
  const std::size_t cell = (16 * 32 + 7) * 32 + 3;
  EXPECT_NE(lookup.answer_of(cell), ColorLookup::Answer::kNotMet);
  EXPECT_EQ(&lookup.nearest(color(135, 63, 31)), &first);
  lookup.nearest(color(0, 0, 0));
  lookup.nearest(color(255, 255, 255));
  const ColorLookup::View v = lookup.view();
  EXPECT_EQ(v.tables + v.singles + v.listed, 3u);
  EXPECT_EQ(lookup.answer_of(0), ColorLookup::Answer::kSingle);
}

// The batch form gives what nearest gives, pixel by pixel, at lengths that
// are and are not whole groups of sixteen.
TEST(ColorLookupTest, NearestRowMatchesNearest) {
  const std::vector<ColorRecord>& palette = named_palettes()[2].palette;
  ColorLookup lookup(palette.data(), static_cast<std::int16_t>(palette.size()));
  std::mt19937 rng(31);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                              std::size_t{17}, std::size_t{513}, std::size_t{2000}}) {
    std::vector<std::uint8_t> planes(3 * n);
    for (std::uint8_t& v : planes) v = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> got(n);
    lookup.nearest_row(planes.data(), planes.data() + n, planes.data() + 2 * n, n, got.data());
    for (std::size_t x = 0; x < n; ++x)
      ASSERT_EQ(got[x],
                lookup.nearest(ColorRecord(planes[x], planes[n + x], planes[2 * n + x])).index)
          << "pixel " << x << " of " << n;
  }
}

// A cell where all 256 entries qualify keeps a list of 256, in palette
// order, searched whole; the candidate list of every cell of a palette
// holds the nearest entry of each of its colours.
TEST(ColorLookupTest, CandidateListsHoldEveryAnswerInPaletteOrder) {
  const std::vector<ColorRecord> equal =
      indexed(std::vector<ColorRecord>(256, color(100, 150, 200)));
  std::uint8_t positions[256];
  ASSERT_EQ(palvex::build_candidates(equal.data(), 256, (0 * 32 + 31) * 32 + 1, positions), 256u);
  for (std::size_t k = 0; k < 256; ++k) ASSERT_EQ(positions[k], k);

  for (const NamedPalette& p : named_palettes()) {
    SCOPED_TRACE(p.name);
    for (std::size_t cell = 0; cell < 32768; cell += 97) {
      const std::size_t m =
          palvex::build_candidates(p.palette.data(), p.palette.size(), cell, positions);
      ASSERT_GE(m, 1u);
      for (std::size_t k = 1; k < m; ++k) ASSERT_LT(positions[k - 1], positions[k]);
      for (std::size_t offset = 0; offset < 512; offset += 7) {
        const ColorRecord c(static_cast<std::uint8_t>((cell >> 10) * 8 + (offset >> 6)),
                            static_cast<std::uint8_t>((cell >> 5 & 31) * 8 + (offset >> 3 & 7)),
                            static_cast<std::uint8_t>((cell & 31) * 8 + (offset & 7)));
        const std::size_t want = static_cast<std::size_t>(
            &search_list(p.palette.data(), c, p.palette.size()) - p.palette.data());
        ASSERT_TRUE(std::binary_search(positions, positions + m, static_cast<std::uint8_t>(want)))
            << text(c) << " in cell " << cell;
      }
    }
  }
}

}  // namespace
