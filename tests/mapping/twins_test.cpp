// The SIMD kernels' twins: each SSE2 twin against its plain twin, and each
// plain twin against a small reference of its own, on tables of inputs that
// reach the kernels' edges. A build without SSE2 checks the plain twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/cell_rows.h"
#include "common/cells.h"
#include "common/color_record.h"
#include "mapping/candidate_lists.h"
#include "mapping/color_lookup.h"
#include "mapping/kernels.h"

namespace {

using palvex::ColorRecord;

// Each kernel's twins in this build: the plain one first, then the SSE2 one
// where the build has it. The plain twin's results are checked against the
// reference, the SSE2 twin's against the plain twin's.
template <class F>
struct Twin {
  const char* name;
  F run;
};

template <class Result, class F, class Run, class Reference>
void check_twins(const std::vector<Twin<F>>& twins, const std::string& what, Run run,
                 Reference reference) {
  const Result want = reference();
  Result plain{};
  for (const Twin<F>& twin : twins) {
    const Result got = run(twin.run);
    if (&twin == &twins.front()) {
      plain = got;
      EXPECT_TRUE(got == want) << twin.name << " twin differs from the reference: " << what;
    } else {
      EXPECT_TRUE(got == plain) << twin.name << " twin differs from the plain twin: " << what;
    }
  }
}

std::string color_text(const ColorRecord& c) {
  std::ostringstream out;
  out << '(' << int{c.red} << ", " << int{c.green} << ", " << int{c.blue} << ')';
  return out.str();
}

std::int64_t distance2(int r0, int g0, int b0, int r1, int g1, int b1) {
  const std::int64_t dr = r0 - r1, dg = g0 - g1, db = b0 - b1;
  return dr * dr + dg * dg + db * db;
}

// The palette position of the first of the entries nearest to (r, g, b).
std::size_t first_nearest(const std::vector<ColorRecord>& palette, int r, int g, int b) {
  std::size_t at = 0;
  for (std::size_t k = 1; k < palette.size(); ++k)
    if (distance2(r, g, b, palette[k].red, palette[k].green, palette[k].blue) <
        distance2(r, g, b, palette[at].red, palette[at].green, palette[at].blue))
      at = k;
  return at;
}

// A palette of n entries, palette index (37 k + 11) mod 256 at position k so
// that a position taken for an index shows.
std::vector<ColorRecord> indexed(std::vector<ColorRecord> colors) {
  for (std::size_t k = 0; k < colors.size(); ++k)
    colors[k].index = static_cast<std::uint8_t>((37 * k + 11) & 0xFF);
  return colors;
}

std::vector<ColorRecord> random_colors(std::size_t n, std::uint32_t seed, int lo = 0,
                                       int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  std::vector<ColorRecord> colors(n);
  for (ColorRecord& c : colors) c = ColorRecord::clamped(value(rng), value(rng), value(rng));
  return colors;
}

std::vector<ColorRecord> repeated(std::size_t n, ColorRecord c) {
  return std::vector<ColorRecord>(n, c);
}

// --- The scanline front end: cells_and_offsets and cell_numbers.

enum class Planes { kRamp, kExtremes, kRandom };

struct CellsResult {
  std::vector<std::uint16_t> cells, offsets;
  bool operator==(const CellsResult&) const = default;
};

// Lengths around the groups of sixteen, pixels from the start of the planes
// or one byte in (unaligned), and planes that cross every bit boundary.
TEST(SimdTwins, CellsAndOffsetsAndCellNumbers) {
  using CellsFn = void(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t,
                       std::uint16_t*, std::uint16_t*);
  using NumbersFn = void(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t,
                         std::uint16_t*);
  const std::vector<Twin<CellsFn*>> cells_twins = {
    {"plain", palvex::cells_and_offsets_plain},
#if defined(__SSE2__)
    {"SSE2", palvex::cells_and_offsets_sse2},
#endif
  };
  const std::vector<Twin<NumbersFn*>> numbers_twins = {
    {"plain", palvex::cell_numbers_plain},
#if defined(__SSE2__)
    {"SSE2", palvex::cell_numbers_sse2},
#endif
  };
  const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 255, 256};
  const Planes kinds[] = {Planes::kRamp, Planes::kExtremes, Planes::kRandom};
  for (const std::size_t n : lengths)
    for (const Planes kind : kinds)
      for (const std::size_t shift : {std::size_t{0}, std::size_t{1}}) {
        std::vector<std::uint8_t> red(n + shift), green(n + shift), blue(n + shift);
        std::mt19937 rng(static_cast<std::uint32_t>(n * 3 + shift));
        for (std::size_t x = 0; x < n + shift; ++x) {
          // Extremes: 0, 255 and the values either side of a cell's edge.
          static constexpr std::uint8_t kEdges[] = {0, 255, 7, 8, 0xF7, 0xF8};
          red[x] = kind == Planes::kRamp       ? static_cast<std::uint8_t>(x)
                   : kind == Planes::kExtremes ? kEdges[x % 6]
                                               : static_cast<std::uint8_t>(rng());
          green[x] = kind == Planes::kRamp       ? static_cast<std::uint8_t>(255 - x)
                     : kind == Planes::kExtremes ? kEdges[(x + 2) % 6]
                                                 : static_cast<std::uint8_t>(rng());
          blue[x] = kind == Planes::kRamp       ? static_cast<std::uint8_t>(x * 7)
                    : kind == Planes::kExtremes ? kEdges[(x / 6 + x) % 6]
                                                : static_cast<std::uint8_t>(rng());
        }
        const std::uint8_t* r = red.data() + shift;
        const std::uint8_t* g = green.data() + shift;
        const std::uint8_t* b = blue.data() + shift;
        const std::string what = "n " + std::to_string(n) + ", planes " +
                                 std::to_string(static_cast<int>(kind)) + ", shift " +
                                 std::to_string(shift);
        // One past the end of the outputs stays untouched.
        const auto reference = [&] {
          CellsResult want{std::vector<std::uint16_t>(n + 1, 0xABCD),
                           std::vector<std::uint16_t>(n + 1, 0xABCD)};
          for (std::size_t x = 0; x < n; ++x) {
            want.cells[x] =
                static_cast<std::uint16_t>((r[x] / 8u) * 1024u + (g[x] / 8u) * 32u + b[x] / 8u);
            want.offsets[x] =
                static_cast<std::uint16_t>((r[x] % 8u) * 64u + (g[x] % 8u) * 8u + b[x] % 8u);
          }
          return want;
        };
        check_twins<CellsResult>(
            cells_twins, what,
            [&](CellsFn* run) {
              CellsResult got{std::vector<std::uint16_t>(n + 1, 0xABCD),
                              std::vector<std::uint16_t>(n + 1, 0xABCD)};
              run(r, g, b, n, got.cells.data(), got.offsets.data());
              return got;
            },
            reference);
        check_twins<std::vector<std::uint16_t>>(
            numbers_twins, what,
            [&](NumbersFn* run) {
              std::vector<std::uint16_t> got(n + 1, 0xABCD);
              run(r, g, b, n, got.data());
              return got;
            },
            [&] { return reference().cells; });
      }
}

// The public names are the twins of this build.
TEST(SimdTwins, PublicNamesAreTheTwinsOfTheBuild) {
#if defined(__SSE2__)
  EXPECT_EQ(&palvex::cells_and_offsets, &palvex::cells_and_offsets_sse2);
  EXPECT_EQ(&palvex::cell_numbers, &palvex::cell_numbers_sse2);
  EXPECT_EQ(&palvex::search_list, &palvex::search_list_sse2);
#else
  EXPECT_EQ(&palvex::cells_and_offsets, &palvex::cells_and_offsets_plain);
  EXPECT_EQ(&palvex::cell_numbers, &palvex::cell_numbers_plain);
  EXPECT_EQ(&palvex::search_list, &palvex::search_list_plain);
#endif
}

// --- The search of a candidate list.

// Lists of 1 to 9, 255 and 256 entries: whole groups of four, a tail after
// them, a list too short for a group. The answer (the first of the nearest
// entries) may lie in a group or in the tail, tie across the two, be an
// exact match in either, or be one of many copies.
TEST(SimdTwins, SearchList) {
  using SearchFn = const ColorRecord&(const ColorRecord*, const ColorRecord&, std::size_t);
  const std::vector<Twin<SearchFn*>> twins = {
    {"plain", palvex::search_list_plain},
#if defined(__SSE2__)
    {"SSE2", palvex::search_list_sse2},
#endif
  };
  struct Case {
    std::string what;
    std::vector<ColorRecord> list;
    ColorRecord color;
  };
  std::vector<Case> cases;
  const ColorRecord grey(100, 100, 100);
  const std::size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 255, 256};
  for (const std::size_t m : lengths) {
    const std::string at = " of " + std::to_string(m);
    const auto seed = static_cast<std::uint32_t>(m);
    cases.push_back({"random" + at, random_colors(m, seed), random_colors(1, seed + 999)[0]});
    std::vector<ColorRecord> last = random_colors(m, seed);
    last[m - 1] = grey;
    cases.push_back({"exact match last" + at, last, grey});
    cases.push_back({"all copies" + at, repeated(m, grey), ColorRecord(90, 100, 110)});
    cases.push_back({"all copies, exact" + at, repeated(m, grey), grey});
    // Every entry one step from the color in one channel or another: all tie.
    std::vector<ColorRecord> ring(m);
    for (std::size_t k = 0; k < m; ++k) {
      const int step = k % 2 == 0 ? 1 : -1;
      ring[k] =
          ColorRecord::clamped(100 + (k % 6 < 2 ? step : 0), 100 + (k % 6 / 2 == 1 ? step : 0),
                               100 + (k % 6 >= 4 ? step : 0));
    }
    cases.push_back({"ties" + at, ring, grey});
    // The far corners of the cube: the largest distances a key holds.
    std::vector<ColorRecord> corners(m);
    for (std::size_t k = 0; k < m; ++k)
      corners[k] = k % 2 == 0 ? ColorRecord(255, 255, 255) : ColorRecord(0, 0, 0);
    cases.push_back({"far corners from black" + at, corners, ColorRecord(0, 0, 1)});
    cases.push_back({"far corners from white" + at, corners, ColorRecord(254, 255, 255)});
    if (m > 4 && m % 4 != 0) {
      // A tie between the group's best and the first entry of the tail: the
      // group's wins. Then a nearer tail entry, then an exact one in the tail.
      std::vector<ColorRecord> tie = repeated(m, ColorRecord(103, 100, 100));
      tie[2] = ColorRecord(101, 100, 100);
      tie[m / 4 * 4] = ColorRecord(100, 99, 100);
      cases.push_back({"tie across group and tail" + at, tie, grey});
      tie[m / 4 * 4] = ColorRecord(100, 100, 100);
      cases.push_back({"exact match in the tail" + at, tie, grey});
      tie[m / 4 * 4] = ColorRecord(101, 100, 100);
      tie[m - 1] = grey;
      tie[1] = grey;
      cases.push_back({"exact match in a group and again later" + at, tie, grey});
    }
  }
  for (const Case& c : cases) {
    const std::size_t m = c.list.size();
    check_twins<std::size_t>(
        twins, c.what + ", color " + color_text(c.color),
        [&](SearchFn* run) {
          return static_cast<std::size_t>(&run(c.list.data(), c.color, m) - c.list.data());
        },
        [&] { return first_nearest(c.list, c.color.red, c.color.green, c.color.blue); });
  }
}

// --- The answer tables' kernels: select_reach and answer_cell.

// The palette's channels as the answer tables hold them: 256 entries each,
// 16-byte aligned, those past the palette far outside the cube.
struct Channels {
  alignas(16) std::int32_t red[256];
  alignas(16) std::int32_t green[256];
  alignas(16) std::int32_t blue[256];
  explicit Channels(const std::vector<ColorRecord>& palette) {
    for (std::size_t k = 0; k < 256; ++k) {
      const bool in = k < palette.size();
      red[k] = in ? palette[k].red : 8191;
      green[k] = in ? palette[k].green : 8191;
      blue[k] = in ? palette[k].blue : 8191;
    }
  }
};

std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

struct Reach {
  std::vector<std::int32_t> least;
  std::uint32_t reach = 0;
  bool operator==(const Reach&) const = default;
};

using ReachFn = std::uint32_t(const std::int32_t*, const std::int32_t*, const std::int32_t*,
                              std::size_t, palvex::CellLow, std::int32_t*);
const std::vector<Twin<ReachFn*>> kReachTwins = {
    {"plain", palvex::select_reach_plain},
#if defined(__SSE2__)
    {"SSE2", palvex::select_reach_sse2},
#endif
};

Reach run_reach(ReachFn* run, const Channels& ch, std::size_t n, std::size_t cell) {
  alignas(16) std::int32_t least[256];
  std::fill(std::begin(least), std::end(least), -1);
  Reach r;
  r.reach = run(ch.red, ch.green, ch.blue, padded(n), palvex::cell_low_corner(cell), least);
  r.least.assign(least, least + padded(n));
  return r;
}

// By brute force over the cell's 512 colors: each entry's least distance,
// and the smallest of their greatest ones.
Reach reference_reach(const Channels& ch, std::size_t n, std::size_t cell) {
  Reach r;
  std::int64_t smallest = INT64_MAX;
  for (std::size_t k = 0; k < padded(n); ++k) {
    std::int64_t least = INT64_MAX, greatest = 0;
    for (std::size_t q = 0; q < palvex::kOffsetsPerCell; ++q) {
      const ColorRecord c = palvex::cell_color(cell, q);
      const std::int64_t d = distance2(c.red, c.green, c.blue, ch.red[k], ch.green[k], ch.blue[k]);
      least = std::min(least, d);
      greatest = std::max(greatest, d);
    }
    r.least.push_back(static_cast<std::int32_t>(least));
    smallest = std::min(smallest, greatest);
  }
  r.reach = static_cast<std::uint32_t>(smallest);
  return r;
}

struct PaletteCase {
  std::string what;
  std::vector<ColorRecord> palette;
  std::size_t cell;
  std::uint32_t reach = 0;  // when not 0, the reach the case is made to have
};

// Cell 0 holds the colors 0..7 in each channel. Its greatest distance to an
// entry can be 0x7FFE, the largest below the 16-bit path's bound, and 0x8001,
// the smallest above it (0x7FFF and 0x8000 are no sum of such squares).
std::vector<PaletteCase> palette_cases() {
  std::vector<PaletteCase> cases;
  const std::size_t middle = palvex::cell_at(16, 16, 16), top = palvex::kCells - 1;
  const std::size_t sizes[] = {1, 2, 3, 5, 7, 9, 255, 256};
  for (const std::size_t n : sizes) {
    const std::string of = " of " + std::to_string(n);
    const auto seed = static_cast<std::uint32_t>(n * 11);
    for (const std::size_t cell : {std::size_t{0}, middle, top})
      cases.push_back({"random" + of + ", cell " + std::to_string(cell),
                       indexed(random_colors(n, seed + static_cast<std::uint32_t>(cell))), cell});
    // Entries in and around the middle cell: many candidates.
    cases.push_back({"around the cell" + of, indexed(random_colors(n, seed, 120, 140)), middle});
    cases.push_back(
        {"one color repeated" + of, indexed(repeated(n, ColorRecord(100, 100, 100))), 0});
  }
  // Entries either side of the cell's colors: equally near to the colors
  // between them.
  cases.push_back({"ties",
                   indexed({ColorRecord(2, 3, 3), ColorRecord(6, 3, 3), ColorRecord(3, 2, 3),
                            ColorRecord(3, 6, 3), ColorRecord(3, 3, 2), ColorRecord(3, 3, 6),
                            ColorRecord(6, 3, 3), ColorRecord(0, 0, 0), ColorRecord(7, 7, 7)}),
                   0});
  cases.push_back({"ties around the middle",
                   indexed({ColorRecord(126, 131, 131), ColorRecord(134, 131, 131),
                            ColorRecord(131, 126, 131), ColorRecord(131, 134, 131),
                            ColorRecord(130, 130, 130), ColorRecord(130, 130, 130)}),
                   palvex::cell_number(ColorRecord(130, 130, 130))});
  // (3, 7, 7) to (3, 14, 14): 98, its least in the slab of red 3, where the
  // later (3, 0, 0) has its greatest, 98: the first wins the tie there.
  cases.push_back(
      {"tie at a slab's reach", indexed({ColorRecord(3, 14, 14), ColorRecord(3, 0, 0)}), 0});
  // 256 candidates at once, each path.
  cases.push_back(
      {"256 copies, 16 bits", indexed(repeated(256, ColorRecord(100, 100, 100))), 0, 30000});
  cases.push_back(
      {"256 copies, 32 bits", indexed(repeated(256, ColorRecord(200, 200, 200))), 0, 120000});
  // At the 16-bit bound: two entries at reach 0x7FFE, and candidates whose
  // distances to some colors of the cell pass 0x7FFF and saturate.
  cases.push_back(
      {"reach 0x7FFE",
       indexed({ColorRecord(130, 130, 0), ColorRecord(0, 0, 181), ColorRecord(0, 26, 179),
                ColorRecord(89, 83, 134), ColorRecord(0, 179, 26), ColorRecord(182, 0, 0)}),
       0, 0x7FFE});
  // Both entries at the reach from (7, 0, 0), where they tie: just below
  // the 16-bit path's bound, and just above it.
  cases.push_back({"tie at reach 0x7FFE",
                   indexed({ColorRecord(0, 26, 179), ColorRecord(0, 179, 26)}), 0, 0x7FFE});
  cases.push_back({"tie at reach 0x8001",
                   indexed({ColorRecord(0, 56, 172), ColorRecord(0, 172, 56)}), 0, 0x8001});
  cases.push_back(
      {"reach 0x8001",
       indexed({ColorRecord(130, 130, 0), ColorRecord(0, 172, 56), ColorRecord(97, 112, 104),
                ColorRecord(182, 0, 0), ColorRecord(0, 56, 172)}),
       0, 0x8001});
  return cases;
}

TEST(SimdTwins, SelectReach) {
  for (const PaletteCase& c : palette_cases()) {
    const Channels ch(c.palette);
    const std::size_t n = c.palette.size();
    check_twins<Reach>(
        kReachTwins, c.what, [&](ReachFn* run) { return run_reach(run, ch, n, c.cell); },
        [&] { return reference_reach(ch, n, c.cell); });
    if (c.reach != 0) {
      EXPECT_EQ(run_reach(palvex::select_reach_plain, ch, n, c.cell).reach, c.reach) << c.what;
    }
  }
}

// The candidates as the answer tables choose them (the entries whose least
// distance is within the reach), repeats kept: ties between equal entries.
TEST(SimdTwins, AnswerCell) {
  using AnswerFn = void(const palvex::CellTerms&, const ColorRecord*, const std::uint8_t*,
                        std::size_t, std::uint32_t, std::uint8_t*);
  const std::vector<Twin<AnswerFn*>> twins = {
    {"plain", palvex::answer_cell_plain},
#if defined(__SSE2__)
    {"SSE2", palvex::answer_cell_sse2},
#endif
  };
  using Answers = std::array<std::uint8_t, palvex::kOffsetsPerCell>;
  const auto terms = std::make_unique<palvex::CellTerms>();
  for (const PaletteCase& c : palette_cases()) {
    const Channels ch(c.palette);
    const Reach reach = run_reach(palvex::select_reach_plain, ch, c.palette.size(), c.cell);
    std::vector<std::uint8_t> candidates;
    for (std::size_t k = 0; k < c.palette.size(); ++k)
      if (static_cast<std::uint32_t>(reach.least[k]) <= reach.reach)
        candidates.push_back(static_cast<std::uint8_t>(k));
    const std::size_t n = candidates.size();
    palvex::fill_terms(c.cell, c.palette.data(), candidates.data(), n, *terms);
    const std::string what =
        c.what + ", " + std::to_string(n) + " candidates, reach " + std::to_string(reach.reach);
    if (c.reach != 0) {
      ASSERT_EQ(reach.reach, c.reach) << what;
    }
    check_twins<Answers>(
        twins, what,
        [&](AnswerFn* run) {
          Answers out{};
          run(*terms, c.palette.data(), candidates.data(), n, reach.reach, out.data());
          return out;
        },
        [&] {
          std::vector<ColorRecord> listed;
          for (const std::uint8_t k : candidates) listed.push_back(c.palette[k]);
          Answers want{};
          for (std::size_t q = 0; q < palvex::kOffsetsPerCell; ++q) {
            const ColorRecord color = palvex::cell_color(c.cell, q);
            want[q] = listed[first_nearest(listed, color.red, color.green, color.blue)].index;
          }
          return want;
        });
  }
}

// --- The pixel pass's band with diffusion.

// Floor division by 8, written without a shift.
int floor_div8(int e) { return e >= 0 ? e / 8 : -((-e + 7) / 8); }

std::uint64_t lanes(int r, int g, int b) {
  const auto lane = [](int v) { return std::uint64_t{static_cast<std::uint16_t>(v)}; };
  return lane(r) | lane(g) << 16u | lane(b) << 32u;
}
int lane_of(std::uint64_t v, unsigned ch) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> (16u * ch)));
}

struct Band {
  std::vector<std::uint8_t> indices;
  std::vector<std::uint64_t> errors;  // what the band's last scanline leaves
  bool operator==(const Band&) const = default;
};

// The band twins of one diffusion, 1 to kWavefront scanlines.
using BandFn = void(palvex::ColorLookup&, std::size_t, std::uint64_t*, const std::uint32_t*,
                    std::uint8_t*, const std::uint64_t*);
template <palvex::Diffusion kKind, std::size_t... K>
std::array<BandFn*, sizeof...(K)> plain_bands(std::index_sequence<K...>) {
  return {palvex::diffused_band_plain<K + 1, kKind>...};
}
#if defined(__SSE2__)
template <palvex::Diffusion kKind, std::size_t... K>
std::array<BandFn*, sizeof...(K)> sse2_bands(std::index_sequence<K...>) {
  return {palvex::diffused_band_sse2<K + 1, kKind>...};
}
#endif
using BandFns = std::array<BandFn*, palvex::kWavefront>;
template <palvex::Diffusion kKind>
std::vector<Twin<BandFns>> band_twins() {
  const auto rows = std::make_index_sequence<palvex::kWavefront>{};
  return {
    {"plain", plain_bands<kKind>(rows)},
#if defined(__SSE2__)
        {"SSE2", sse2_bands<kKind>(rows)},
#endif
  };
}

// A share of an error, truncated towards zero, written without a division
// of a negative number.
int truncated_share(int eighths, int d) { return d >= 0 ? eighths * d / 8 : -(eighths * -d / 8); }

// Bands of 1 to kWavefront scanlines of 1, 2, 3 and 17 pixels (shorter and longer
// than the wavefront's ramp), with palettes whose errors are large, and
// colors of 0 and 255 with the largest errors the pass carries (3 * 255 +
// 2 * 255 either way with -d, 95 + 63 with -s), whose sums saturate; each
// diffusion, -d's and -s's.
TEST(SimdTwins, DiffusedBand) {
  using palvex::Diffusion;
  struct PaletteKind {
    const char* what;
    std::vector<ColorRecord> palette;
  };
  const PaletteKind palettes[] = {
      {"black and white", indexed({ColorRecord(0, 0, 0), ColorRecord(255, 255, 255)})},
      {"one grey", indexed({ColorRecord(128, 128, 128)})},
      {"five",
       indexed({ColorRecord(250, 250, 250), ColorRecord(200, 40, 40), ColorRecord(30, 140, 220),
                ColorRecord(100, 100, 0), ColorRecord(10, 10, 10)})},
      {"256 random", indexed(random_colors(256, 5))},
  };
  enum class Input { kRandom, kSaturating, kZeroErrors };
  const std::size_t kWidths[] = {1, 2, 3, 17};
  for (const Diffusion kind : {Diffusion::kShifted, Diffusion::kStable})
    for (const PaletteKind& p : palettes) {
      const bool stable = kind == Diffusion::kStable;
      const auto twins =
          stable ? band_twins<Diffusion::kStable>() : band_twins<Diffusion::kShifted>();
      const int max_carried = stable ? 3 * 255 / 8 + 2 * 255 / 8 : 3 * 255 + 2 * 255;
      palvex::ColorLookup lookup(p.palette.data(), static_cast<std::int16_t>(p.palette.size()));
      std::uint64_t palette_lanes[256];
      for (std::size_t i = 0; i < 256; ++i) {
        const ColorRecord& e = lookup.entry(static_cast<std::uint8_t>(i));
        palette_lanes[i] = lanes(e.red, e.green, e.blue);
      }
      for (std::size_t rows = 1; rows <= palvex::kWavefront; ++rows)
        for (const std::size_t w : kWidths)
          for (const Input input : {Input::kRandom, Input::kSaturating, Input::kZeroErrors}) {
            std::mt19937 rng(static_cast<std::uint32_t>(rows * 100 + w));
            std::uniform_int_distribution<int> channel(0, 255), carried(-max_carried, max_carried);
            std::vector<std::uint32_t> colors(rows * w);
            std::vector<std::uint64_t> above(w);
            for (std::size_t i = 0; i < rows * w; ++i) {
              int v[3];
              for (int& c : v)
                c = input == Input::kSaturating ? (rng() % 2 == 0 ? 0 : 255) : channel(rng);
              colors[i] = static_cast<std::uint32_t>(v[0] | v[1] << 8 | v[2] << 16);
            }
            for (std::size_t x = 0; x < w; ++x) {
              int e[3];
              for (unsigned ch = 0; ch < 3; ++ch) {
                const int value = static_cast<int>(colors[x] >> (8u * ch) & 0xFFu);
                // Saturating: an error that pushes the channel further out.
                e[ch] = input == Input::kZeroErrors ? 0
                        : input == Input::kSaturating
                            ? (value == 0 ? -max_carried : max_carried) * (x % 3 == 2 ? -1 : 1)
                            : carried(rng);
              }
              above[x] = lanes(e[0], e[1], e[2]);
            }
            const std::string what = std::string(stable ? "-s, " : "-d, ") + p.what + ", " +
                                     std::to_string(rows) + " rows of " + std::to_string(w) +
                                     ", input " + std::to_string(static_cast<int>(input));
            check_twins<Band>(
                twins, what,
                [&](const BandFns& run) {
                  Band got{std::vector<std::uint8_t>(rows * w), above};
                  run[rows - 1](lookup, w, got.errors.data(), colors.data(), got.indices.data(),
                                palette_lanes);
                  return got;
                },
                [&] {
                  // Each scanline in turn, each pixel's error 3/8 right, 3/8
                  // below and 2/8 below-right: in eighths, their sum rounded
                  // down (-d), or each share truncated on its own (-s).
                  Band want{std::vector<std::uint8_t>(rows * w), {}};
                  std::vector<std::uint64_t> from = above, to(w);
                  for (std::size_t k = 0; k < rows; ++k) {
                    int left[3] = {0, 0, 0};
                    for (std::size_t x = 0; x < w; ++x) {
                      int v[3];
                      for (unsigned ch = 0; ch < 3; ++ch) {
                        const int value = static_cast<int>(colors[k * w + x] >> (8u * ch) & 0xFFu);
                        const int incoming =
                            stable ? lane_of(from[x], ch) + truncated_share(3, left[ch])
                                   : floor_div8(lane_of(from[x], ch) + 3 * left[ch]);
                        v[ch] = std::clamp(value + incoming, 0, 255);
                      }
                      const ColorRecord& match =
                          p.palette[first_nearest(p.palette, v[0], v[1], v[2])];
                      const int d[3] = {v[0] - match.red, v[1] - match.green, v[2] - match.blue};
                      int below[3];
                      for (unsigned ch = 0; ch < 3; ++ch)
                        below[ch] = stable
                                        ? truncated_share(3, d[ch]) + truncated_share(2, left[ch])
                                        : 3 * d[ch] + 2 * left[ch];
                      to[x] = lanes(below[0], below[1], below[2]);
                      std::copy(std::begin(d), std::end(d), std::begin(left));
                      want.indices[k * w + x] = match.index;
                    }
                    from = to;
                  }
                  want.errors = from;
                  return want;
                });
          }
    }
}

}  // namespace
