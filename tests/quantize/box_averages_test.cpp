// The box averages: the second pass's sums, each box's truncated average as a palette entry,
// the darkest at index 0, the palette store and the color map, and the faults they report.
#include "quantize/box_averages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quantize/box_sums.h"
#include "quantize/color_box.h"
#include "quantize/histogram.h"
#include "quantize/median_cut.h"
#include "quantize/palette_store.h"
#include "support/fatal_capture.h"

namespace {

using palvex::BoxListNode;
using palvex::CellCorner;
using palvex::ColorBox;
using palvex::ColorRecord;
using palvex::Histogram;

struct Rgb {
  int red, green, blue;
  bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) {
  *os << "(" << c.red << "," << c.green << "," << c.blue << ")";
}

Rgb rgb_of(const ColorRecord& r) { return {r.red, r.green, r.blue}; }
Rgb average_of(const ColorBox& b) {
  return {static_cast<int>(b.red_sum), static_cast<int>(b.green_sum), static_cast<int>(b.blue_sum)};
}
Rgb color_map_at(std::size_t i) {
  return {palvex::color_map().red[i], palvex::color_map().green[i], palvex::color_map().blue[i]};
}
CellCorner cell_of(const Rgb& c) {
  return {static_cast<std::uint8_t>(c.red >> 3), static_cast<std::uint8_t>(c.green >> 3),
          static_cast<std::uint8_t>(c.blue >> 3)};
}

std::vector<ColorBox*> list_boxes() {
  std::vector<ColorBox*> out;
  for (BoxListNode* n = palvex::box_list_head(); n != nullptr; n = n->next) out.push_back(n->box);
  return out;
}

// Works on the process-wide list, map, palette and colour map, and leaves
// them empty for the next test.
class RepresentativesTest : public testing::Test {
 protected:
  void SetUp() override { palvex::reset_representatives(); }
  void TearDown() override { palvex::reset_representatives(); }

  // The second pass over `pixels`, in scanlines of at most `width` pixels.
  static void accumulate_all(const std::vector<Rgb>& pixels, std::size_t width = 1000) {
    for (std::size_t at = 0; at < pixels.size(); at += width) {
      const std::size_t n = std::min(width, pixels.size() - at);
      std::vector<std::uint8_t> r(n), g(n), b(n);
      for (std::size_t x = 0; x < n; ++x) {
        r[x] = static_cast<std::uint8_t>(pixels[at + x].red);
        g[x] = static_cast<std::uint8_t>(pixels[at + x].green);
        b[x] = static_cast<std::uint8_t>(pixels[at + x].blue);
      }
      palvex::accumulate(0, r.data(), g.data(), b.data(), static_cast<std::uint16_t>(n));
    }
  }

  // The quantizer phases over `pixels`, as a run does them: histogram, median
  // cut into at most n boxes, the map, the second pass, and the averages
  // after the histogram is gone.
  static void quantize(const std::vector<Rgb>& pixels, std::int32_t n) {
    auto counts = std::make_unique<Histogram>();
    for (const Rgb& p : pixels) {
      const CellCorner c = cell_of(p);
      counts->increment(c.red, c.green, c.blue);
    }
    palvex::set_box_list(palvex::median_cut(*counts, n));
    palvex::build_cell_box_map();
    accumulate_all(pixels);
    counts.reset();
    palvex::find_box_averages();
  }

  // A list made by hand: box k spans [lo, hi) of `regions[k]`, its corner
  // cells occupied in `hist`.
  void make_list(const std::vector<std::pair<CellCorner, CellCorner>>& regions) {
    palvex::BoxList head = nullptr;
    BoxListNode** tail = &head;
    for (const auto& [lo, hi] : regions) {
      hist.cells.at(lo.red, lo.green, lo.blue) = 1;
      hist.cells.at(hi.red - 1u, hi.green - 1u, hi.blue - 1u) = 1;
      *tail = new BoxListNode{new ColorBox(lo, hi, &hist), nullptr};
      tail = &(*tail)->next;
    }
    palvex::set_box_list(head);
  }
  // One single-cell box per colour, in list order.
  void make_cell_list(const std::vector<Rgb>& colors) {
    std::vector<std::pair<CellCorner, CellCorner>> regions;
    for (const Rgb& c : colors) {
      const CellCorner lo = cell_of(c);
      regions.push_back(
          {lo,
           {static_cast<std::uint8_t>(lo.red + 1), static_cast<std::uint8_t>(lo.green + 1),
            static_cast<std::uint8_t>(lo.blue + 1)}});
    }
    make_list(regions);
  }

  // Palette entry p holds the box at list position count - 1 - p, and the
  // colour map holds each box's colour at its index.
  static void expect_palette_matches_list() {
    const std::vector<ColorBox*> boxes = list_boxes();
    const std::size_t count = boxes.size();
    ASSERT_NE(palvex::palette(), nullptr);
    EXPECT_EQ(palvex::palette_size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "list position " << i);
      EXPECT_EQ(boxes[i]->index, i);
      const ColorRecord& entry = palvex::palette()[count - 1 - i];
      EXPECT_EQ(entry.index, i);
      EXPECT_EQ(rgb_of(entry), average_of(*boxes[i]));
      EXPECT_EQ(color_map_at(i), average_of(*boxes[i]));
    }
    for (std::size_t i = count; i < 256; ++i) ASSERT_EQ(color_map_at(i), (Rgb{0, 0, 0})) << i;
  }

  Histogram hist;
};

TEST_F(RepresentativesTest, SingleColourImage) {
  for (const Rgb color : {Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{17, 200, 99}}) {
    SCOPED_TRACE(testing::Message() << color.red << "," << color.green << "," << color.blue);
    quantize(std::vector<Rgb>(50, color), 256);
    ASSERT_EQ(list_boxes().size(), 1u);
    EXPECT_EQ(palvex::palette()[0].index, 0);
    EXPECT_EQ(rgb_of(palvex::palette()[0]), color);
    expect_palette_matches_list();
    palvex::reset_representatives();
  }
}

TEST_F(RepresentativesTest, PaletteRunsFromTheHighestIndexDown) {
  quantize({{10, 10, 10}, {10, 10, 10}, {200, 30, 30}, {30, 200, 30}, {30, 200, 30}, {30, 30, 200}},
           256);
  ASSERT_EQ(list_boxes().size(), 4u);
  EXPECT_EQ(palvex::palette()[0].index, 3);
  EXPECT_EQ(palvex::palette()[1].index, 2);
  EXPECT_EQ(palvex::palette()[2].index, 1);
  EXPECT_EQ(palvex::palette()[3].index, 0);
  EXPECT_EQ(rgb_of(palvex::palette()[3]), (Rgb{10, 10, 10}));  // the darkest
  expect_palette_matches_list();
}

// Luminance is 77 red + 151 green + 28 blue. The darkest box swaps places
// and indices with the head box; every other box keeps both.
TEST_F(RepresentativesTest, DarkestBoxMovesToTheHead) {
  struct Case {
    const char* name;
    std::vector<Rgb> colors;  // one single-cell box each, in list order
    std::size_t darkest;      // its list position before the averages
  };
  const std::vector<Case> cases = {
      {"already at the head", {{8, 8, 8}, {100, 100, 100}, {200, 0, 0}, {0, 200, 0}}, 0},
      {"at position 1", {{100, 100, 100}, {8, 8, 8}, {200, 0, 0}, {0, 200, 0}}, 1},
      {"at position 2", {{100, 100, 100}, {200, 0, 0}, {8, 8, 8}, {0, 200, 0}}, 2},
      {"at the tail", {{100, 100, 100}, {200, 0, 0}, {0, 200, 0}, {8, 8, 8}}, 3},
      // 28,0,0 and 0,0,77 both weigh 2156: the earlier one is the darkest.
      {"equal luminance, earlier wins", {{200, 200, 200}, {28, 0, 0}, {90, 90, 90}, {0, 0, 77}}, 1},
      {"equal luminance, reversed", {{200, 200, 200}, {0, 0, 77}, {90, 90, 90}, {28, 0, 0}}, 1},
      {"equal luminance at the head", {{0, 0, 77}, {90, 90, 90}, {28, 0, 0}}, 0},
      // Blue weighs least: 0,0,200 (5600) is darker than 0,40,0 (6040) and 100,0,0 (7700).
      {"weights, not channel sums", {{0, 40, 0}, {100, 0, 0}, {0, 0, 200}}, 2},
      {"weights beat grey", {{10, 10, 10}, {0, 0, 90}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    palvex::reset_representatives();
    const std::vector<Rgb>& colors = c.colors;
    make_cell_list(colors);
    const std::vector<ColorBox*> before = list_boxes();
    palvex::build_cell_box_map();
    accumulate_all(colors);
    palvex::find_box_averages();

    const std::vector<ColorBox*> after = list_boxes();
    ASSERT_EQ(after.size(), before.size());
    std::vector<ColorBox*> want = before;
    std::swap(want[0], want[c.darkest]);
    EXPECT_EQ(after, want);
    EXPECT_EQ(rgb_of(palvex::palette()[colors.size() - 1]), colors[c.darkest]);
    expect_palette_matches_list();
  }
}

TEST_F(RepresentativesTest, AveragesTruncate) {
  struct Case {
    std::vector<Rgb> pixels;  // all in one box
    Rgb average;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {1, 1, 1}}, {0, 0, 0}},
      {{{254, 254, 254}, {255, 255, 255}}, {254, 254, 254}},
      {{{1, 2, 3}, {2, 2, 3}, {2, 2, 4}}, {1, 2, 3}},
      {{{0, 254, 7}, {1, 255, 7}}, {0, 254, 7}},
      {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {248, 248, 248}}, {253, 253, 253}},
      {{{0, 0, 0}, {255, 255, 255}}, {127, 127, 127}},
  };
  for (const Case& c : cases) {
    palvex::reset_representatives();
    quantize(c.pixels, 1);
    ASSERT_EQ(list_boxes().size(), 1u);
    EXPECT_EQ(rgb_of(palvex::palette()[0]), c.average);
    EXPECT_EQ(color_map_at(0), c.average);
  }
}

TEST_F(RepresentativesTest, SumsHoldBeyond32Bits) {
  // 140 scanlines of 65535 pixels, half 255 and half 254 in every channel:
  // the sums reach 2.3e9, past what 32 bits hold, and average to 254.
  hist.cells.at(31, 31, 31) = 1;
  palvex::set_box_list(palvex::median_cut(hist, 256));
  palvex::build_cell_box_map();
  const std::vector<std::uint8_t> high(65535, 255), low(65535, 254);
  for (int y = 0; y < 140; ++y) {
    const std::vector<std::uint8_t>& row = y % 2 == 0 ? high : low;
    palvex::accumulate(static_cast<std::uint16_t>(y), row.data(), row.data(), row.data(), 65535);
  }
  const ColorBox& box = *palvex::box_list_head()->box;
  EXPECT_EQ(box.avg_by, 140 * 65535);
  EXPECT_EQ(box.red_sum, std::int64_t{70} * 65535 * (255 + 254));
  testing::internal::CaptureStderr();
  palvex::find_box_averages();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rgb_of(palvex::palette()[0]), (Rgb{254, 254, 254}));
}

TEST_F(RepresentativesTest, FewerBoxesThanColoursLeaveTheColourMapZeroBeyond) {
  std::vector<Rgb> pixels;
  for (int k = 0; k < 40; ++k)
    for (int copies = 0; copies <= k % 3; ++copies)
      pixels.push_back({8 * (k % 8) + 3, 8 * (k / 8) + 1, 8 * ((k * 13) % 32) + copies});
  quantize(pixels, 256);
  ASSERT_EQ(list_boxes().size(), 40u);
  expect_palette_matches_list();
  // The head holds the darkest colour.
  auto luminance = [](const Rgb& c) { return 77 * c.red + 151 * c.green + 28 * c.blue; };
  for (std::size_t i = 1; i < 40; ++i)
    EXPECT_LE(luminance(color_map_at(0)), luminance(color_map_at(i)));
}

TEST_F(RepresentativesTest, MapSendsEveryCellOfABoxToIt) {
  make_list({{{0, 0, 0}, {4, 2, 32}}, {{4, 0, 0}, {5, 1, 1}}, {{10, 20, 30}, {32, 32, 32}}});
  palvex::build_cell_box_map();
  const std::vector<ColorBox*> boxes = list_boxes();
  for (unsigned r = 0; r < 32; ++r)
    for (unsigned g = 0; g < 32; ++g)
      for (unsigned b = 0; b < 32; ++b) {
        ColorBox* want = nullptr;
        for (ColorBox* box : boxes)
          if (r >= box->lo.red && r < box->hi.red && g >= box->lo.green && g < box->hi.green &&
              b >= box->lo.blue && b < box->hi.blue)
            want = box;
        ASSERT_EQ(palvex::cell_box_map()->at(r, g, b), want) << r << "," << g << "," << b;
      }
}

TEST_F(RepresentativesTest, BoxThatAlreadyHasPixelsIsReported) {
  make_cell_list({{1, 1, 1}, {100, 100, 100}});
  ColorBox* second = palvex::box_list_head()->next->box;
  second->avg_by = 1;
  testing::internal::CaptureStderr();
  palvex::build_cell_box_map();
  std::ostringstream want;
  want << "avg_by already nonzero in " << static_cast<const void*>(second) << "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want.str());
  EXPECT_EQ(want.str().rfind("avg_by already nonzero in 0x", 0), 0u);
  // The map is still built.
  EXPECT_EQ(palvex::cell_box_map()->at(12, 12, 12), second);
}

TEST_F(RepresentativesTest, BoxWithoutPixelsTakesTheNextIndexAndItsCentreColour) {
  // The middle box [2,4) x [3,6) x [4,5) gets no pixel in the second pass, as
  // when the file changed between the passes.
  make_list({{{0, 0, 0}, {1, 1, 1}}, {{2, 3, 4}, {4, 6, 5}}, {{31, 31, 31}, {32, 32, 32}}});
  palvex::build_cell_box_map();
  accumulate_all({{1, 2, 3}, {250, 251, 252}});
  testing::internal::CaptureStderr();
  palvex::find_box_averages();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "avg_by is 0 in FindAverages\n");
  const std::vector<ColorBox*> boxes = list_boxes();
  EXPECT_EQ(average_of(*boxes[1]), (Rgb{24, 36, 36}));
  EXPECT_EQ(rgb_of(palvex::palette()[1]), (Rgb{24, 36, 36}));
  EXPECT_EQ(rgb_of(palvex::palette()[0]), (Rgb{250, 251, 252}));
  EXPECT_EQ(rgb_of(palvex::palette()[2]), (Rgb{1, 2, 3}));
  expect_palette_matches_list();
}

TEST_F(RepresentativesTest, PixelInACellWithoutABoxEndsTheRun) {
  make_cell_list({{1, 1, 1}});
  palvex::build_cell_box_map();
  const testsupport::Outcome out = testsupport::run_fatal([] {
    accumulate_all({{1, 1, 1}, {100, 100, 100}});
  });
  EXPECT_TRUE(out.fatal);
  EXPECT_EQ(out.err, "Bad input file.\n");
  EXPECT_EQ(out.status, 1);
}

TEST_F(RepresentativesTest, AverageOutsideTheChannelRangeIsReportedOnce) {
  make_cell_list({{1, 1, 1}});
  palvex::build_cell_box_map();
  accumulate_all({{1, 1, 1}});
  // Sums that no 8-bit pixels give: two channels out of range.
  ColorBox& box = *palvex::box_list_head()->box;
  box.red_sum = -5;
  box.green_sum = 300;
  testing::internal::CaptureStderr();
  palvex::find_box_averages();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid color in FindAverages\n");
  // The color map holds what the palette and the GIF color table hold: the
  // low bytes.
  EXPECT_EQ(color_map_at(0), (Rgb{251, 44, 1}));
  EXPECT_EQ(rgb_of(palvex::palette()[0]), (Rgb{251, 44, 1}));
}

}  // namespace
