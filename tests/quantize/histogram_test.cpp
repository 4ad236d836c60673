// The histogram pass: every pixel counted once in its cell, and the files it refuses.
#include "quantize/histogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "raw/raw_image.h"
#include "support/fatal_capture.h"
#include "support/files.h"
#include "support/raw.h"

namespace {

using palvex::Histogram;
using testsupport::Image;
using testsupport::Pixel;
using testsupport::RawOptions;

struct Cell {
  unsigned red, green, blue;
};

std::int64_t total(const Histogram& h) {
  std::int64_t sum = 0;
  for (unsigned r = 0; r < 32; ++r)
    for (unsigned g = 0; g < 32; ++g)
      for (unsigned b = 0; b < 32; ++b) sum += h.count(r, g, b);
  return sum;
}

// Counts the pixels of `image` per cell, the way a reader of the format would.
std::vector<std::int64_t> expected_counts(const Image& image) {
  std::vector<std::int64_t> counts(32768, 0);
  for (const Pixel& p : image.pixels)
    ++counts[(std::size_t{p.r} / 8 * 32 + std::size_t{p.g} / 8) * 32 + std::size_t{p.b} / 8];
  return counts;
}

void expect_counts(const Histogram& h, const std::vector<std::int64_t>& want) {
  int wrong = 0;
  for (unsigned r = 0; r < 32; ++r)
    for (unsigned g = 0; g < 32; ++g)
      for (unsigned b = 0; b < 32; ++b) {
        const std::int64_t w = want[(std::size_t{r} * 32 + g) * 32 + b];
        if (h.count(r, g, b) != w && ++wrong <= 5)
          ADD_FAILURE() << "cell (" << r << "," << g << "," << b << ") holds " << h.count(r, g, b)
                        << ", want " << w;
      }
  EXPECT_EQ(wrong, 0);
}

class HistogramTest : public testing::Test {
 protected:
  // Writes `image` shaped by `options` and runs the histogram pass over it.
  void hist_file(const Image& image, const RawOptions& options = {}) {
    testsupport::write_raw(path, image, options);
    palvex::RawImage raw(path.string(), 0);
    palvex::HistImage(raw, hist);
  }

  testsupport::TempDir dir;
  std::filesystem::path path = dir / "in.raw";
  Histogram hist;
};

TEST_F(HistogramTest, StartsWithEveryCountZero) {
  expect_counts(hist, std::vector<std::int64_t>(32768, 0));
}

TEST_F(HistogramTest, EachPixelCountsInItsCell) {
  struct Case {
    Pixel pixel;
    Cell cell;
  };
  const std::vector<Case> cases = {
      {{255, 255, 255}, {31, 31, 31}}, {{248, 248, 248}, {31, 31, 31}},
      {{7, 8, 0}, {0, 1, 0}},          {{0, 0, 0}, {0, 0, 0}},
      {{8, 15, 16}, {1, 1, 2}},        {{247, 128, 127}, {30, 16, 15}},
      {{1, 2, 250}, {0, 0, 31}},
  };
  // One scanline holding every case, so a mix-up of the three planes shows.
  Image image{static_cast<std::uint16_t>(cases.size()), 1, {}};
  for (const Case& c : cases) image.pixels.push_back(c.pixel);
  hist_file(image);

  std::vector<std::int64_t> want(32768, 0);
  for (const Case& c : cases)
    ++want[(std::size_t{c.cell.red} * 32 + c.cell.green) * 32 + c.cell.blue];
  expect_counts(hist, want);
}

TEST_F(HistogramTest, TwoPixelsOfOneColourShareOneCell) {
  hist_file(testsupport::solid_image(2, 1, {100, 50, 200}));
  std::vector<std::int64_t> want(32768, 0);
  want[(12 * 32 + 6) * 32 + 25] = 2;
  expect_counts(hist, want);
}

TEST_F(HistogramTest, CountsEveryPixelOfEveryScanlineOnce) {
  const Image image = testsupport::make_image(257, 37, 7);
  // Records after the last scanline are never read.
  hist_file(image, RawOptions().extra_records(3));
  expect_counts(hist, expected_counts(image));
  EXPECT_EQ(total(hist), 257 * 37);
}

TEST_F(HistogramTest, ImageOfHeightZeroLeavesEveryCountZero) {
  hist_file(Image{5, 0, {}});
  EXPECT_EQ(total(hist), 0);
}

TEST_F(HistogramTest, RejectsFilesThatAreNoCompleteImage) {
  const Image image = testsupport::make_image(6, 3, 3);
  struct Case {
    const char* name;
    RawOptions options;
    const char* message;
    int status;
  };
  // A file that changes once its header is read is tested with the whole program, in the
  // robustness suite (tests/palvex, PalvexBetweenPasses).
  const std::vector<Case> cases = {
      {"records numbered 0, 2, 1", RawOptions().number(1, 2).number(2, 1), "Bad input file.\n", 1},
      {"ends at a record boundary one record early", RawOptions().run(0, 2), "Bad input file.\n",
       1},
      // Without the check the missing bytes would be the previous record's.
      {"last record one byte short", RawOptions().cut_last(1), "Bad input file.\n", 1},
      {"last record holds only its number", RawOptions().cut_last(18), "Bad input file.\n", 1},
      {"first record misnumbered", RawOptions().number(0, 1), "Bad input file.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_raw(path, image, c.options);
    palvex::RawImage raw(path.string(), 0);
    Histogram h;
    const testsupport::Outcome out = testsupport::run_fatal([&] { palvex::HistImage(raw, h); });
    EXPECT_TRUE(out.fatal);
    EXPECT_EQ(out.err, c.message);
    EXPECT_EQ(out.status, c.status);
  }
}

}  // namespace
