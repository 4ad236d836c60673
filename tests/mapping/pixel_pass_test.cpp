// The pixel pass: the rounding of carried errors, where each pixel's error
// goes, the shares -s drops, the one-entry cache, and whole passes compared
// with the plain model of the mapping (support/mapping_model.h), which keeps
// every error.
#include "mapping/pixel_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mapping/color_lookup.h"
#include "mapping/diffusion.h"
#include "raw/raw_image.h"
#include "support/fatal_capture.h"
#include "support/files.h"
#include "support/mapping_model.h"
#include "support/raw.h"

namespace {

using palvex::ColorRecord;
using testsupport::Image;

class PixelSource : public testing::Test {
 protected:
  std::string write(const Image& image) {
    const auto path = dir / ("in" + std::to_string(++files) + ".raw");
    testsupport::write_raw(path, image);
    return path.string();
  }

  testsupport::TempDir dir;
  int files = 0;
};

// In palette order (which decides ties): highest index first, as a run builds it.
const std::vector<ColorRecord> kPalette = {
    {4, 250, 250, 250}, {3, 200, 40, 40}, {2, 30, 140, 220}, {1, 100, 100, 0}, {0, 10, 10, 10}};
// (50, 50, 50) is equally far from both: the first in palette order wins.
const std::vector<ColorRecord> kTiedPalette = {{1, 100, 0, 100}, {0, 0, 100, 0}};

// The pass's diffusions and the model's names for them.
struct DiffusionKind {
  const char* what;
  std::int16_t dither;
  testsupport::Diffusion model;
};
const DiffusionKind kDiffusions[] = {
    {"without", palvex::kNoDiffusion, testsupport::Diffusion::kNone},
    {"with -d", palvex::kDiffusion, testsupport::Diffusion::kShifted},
    {"with -s", palvex::kStableDiffusion, testsupport::Diffusion::kStable},
};

// The indices of the first `count` pixels, the pass seeded with the palette's last entry
// (index 0, as a run seeds it).
std::vector<std::uint8_t> run_pass(const std::string& name, const std::vector<ColorRecord>& palette,
                                   std::int16_t dither, std::size_t count,
                                   std::size_t table_bytes = palvex::ColorLookup::kTableBudget) {
  palvex::RawImage image(name, dither);
  palvex::ColorLookup lookup(palette.data(), static_cast<std::int16_t>(palette.size()),
                             table_bytes);
  palvex::start_pixels(image, &lookup, palette.back());
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(static_cast<std::uint8_t>(palvex::next_pixel(image)));
  palvex::end_pixels(image);
  return out;
}

// The shift rounds towards minus infinity, unlike a division, and the sum is
// limited to 0..255; the pass's vector path does the same in its lanes, which
// the golden and model tests check.
TEST_F(PixelSource, CarriedErrorsRoundTowardsMinusInfinity) {
  struct Case {
    int value, lowest_error, highest_error, expected;
  };
  const Case cases[] = {
      {100, 0, 7, 100},   {100, -8, -1, 99},      {100, 8, 15, 101},      {100, -16, -9, 98},
      {100, 16, 23, 102}, {254, 24, 24, 255},     {1, -16, -16, 0},       {255, 8, 2040, 255},
      {0, -2040, -1, 0},  {100, 2040, 2040, 255}, {100, -2040, -2040, 0},
  };
  for (const Case& c : cases) {
    for (int error = c.lowest_error; error <= c.highest_error; ++error) {
      ASSERT_EQ(palvex::with_error(static_cast<std::uint8_t>(c.value), error), c.expected)
          << "value " << c.value << ", error " << error;
    }
  }
}

TEST_F(PixelSource, PassesMatchThePlainModel) {
  struct Case {
    std::uint16_t width, height;
    std::uint32_t seed;
  };
  // Heights around the bands of eight scanlines (one band short, whole,
  // one more, two and a bit), widths around the groups of sixteen.
  for (const Case c : {Case{0, 3, 6}, Case{1, 6, 1}, Case{2, 3, 2}, Case{5, 4, 3}, Case{7, 7, 4},
                       Case{17, 5, 7}, Case{64, 9, 5}, Case{3, 1, 8}, Case{33, 2, 9},
                       Case{5, 8, 10}, Case{9, 16, 11}, Case{4, 17, 12}}) {
    const Image image = testsupport::make_image(c.width, c.height, c.seed);
    const std::string name = write(image);
    for (const auto* palette : {&kPalette, &kTiedPalette}) {
      for (const DiffusionKind& kind : kDiffusions) {
        for (const std::size_t table_bytes : {palvex::ColorLookup::kTableBudget, std::size_t{0}}) {
          SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + kind.what +
                       (palette == &kTiedPalette ? ", tied palette" : "") +
                       (table_bytes == 0 ? ", lists only" : ""));
          EXPECT_EQ(run_pass(name, *palette, kind.dither, image.pixels.size(), table_bytes),
                    testsupport::mapped_indices(image, *palette, kind.model));
        }
      }
    }
  }
}

TEST_F(PixelSource, DiffusionCarriesSmallErrorsAcrossAndDown) {
  // A flat grey between two palette greys is an exact test of the weights:
  // without diffusion every pixel takes the nearer grey, with it the darker
  // grey appears too.
  const std::vector<ColorRecord> greys = {{1, 120, 120, 120}, {0, 100, 100, 100}};
  const Image image = testsupport::solid_image(6, 6, {114, 114, 114});
  const std::string name = write(image);
  const std::vector<std::uint8_t> plain = run_pass(name, greys, palvex::kNoDiffusion, 36);
  const std::vector<std::uint8_t> dithered = run_pass(name, greys, palvex::kDiffusion, 36);
  EXPECT_EQ(plain, std::vector<std::uint8_t>(36, 1));
  EXPECT_EQ(dithered, testsupport::mapped_indices(image, greys, true));
  EXPECT_NE(dithered, plain);
  // -s too: an error of -6 gives shares of -2, -2 and -1, which add up.
  const std::vector<std::uint8_t> stable = run_pass(name, greys, palvex::kStableDiffusion, 36);
  EXPECT_EQ(stable, testsupport::mapped_indices(image, greys, testsupport::Diffusion::kStable));
  EXPECT_NE(stable, plain);
}

// -s worked by hand, greys 100 and 105 in the palette, four pixels of 102. Each pixel left
// alone takes 100 with an error of 2. -d carries it in eighths: the last pixel gets 3 * 2 + 2 *
// 2 from the scanline above and 3 * 2 from its left, 16 eighths, and takes 105 for the 104 it
// sees. -s divides each share on its own: 3/8 and 2/8 of 2 are 0, so the last pixel's left
// neighbour passes it nothing and no pixel receives anything. An error of 6 still passes its
// 3/8 share, 2.
TEST_F(PixelSource, StableDiffusionDropsSharesTooSmallToPass) {
  const std::vector<ColorRecord> greys = {{1, 105, 105, 105}, {0, 100, 100, 100}};
  const Image image = testsupport::solid_image(2, 2, {102, 102, 102});
  const std::string name = write(image);
  EXPECT_EQ(run_pass(name, greys, palvex::kDiffusion, 4), (std::vector<std::uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(run_pass(name, greys, palvex::kStableDiffusion, 4),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));

  const std::vector<ColorRecord> three = {
      {2, 120, 120, 120}, {1, 105, 105, 105}, {0, 100, 100, 100}};
  Image six = testsupport::solid_image(2, 1, {111, 111, 111});
  six.at(1, 0) = {102, 102, 102};  // 104 with the share of 2: 105
  EXPECT_EQ(run_pass(write(six), three, palvex::kStableDiffusion, 2),
            (std::vector<std::uint8_t>{1, 1}));
}

TEST_F(PixelSource, CacheServesOnlyWithoutDiffusion) {
  // The record handed to start_pixels claims index 9 for the first pixel's
  // color, an index the palette does not have: only a cache hit returns it.
  Image image = testsupport::solid_image(3, 1, {77, 77, 77});
  image.at(1, 0) = {40, 40, 40};  // nearest entry: 10,10,10 (index 0)
  image.at(2, 0) = {10, 10, 10};  // exactly the entry found for the pixel before
  const std::string name = write(image);
  const ColorRecord first(9, 77, 77, 77);
  palvex::ColorLookup lookup(kPalette.data(), static_cast<std::int16_t>(kPalette.size()));

  {
    palvex::RawImage plain(name, 0);
    palvex::start_pixels(plain, &lookup, first);
    EXPECT_EQ(palvex::next_pixel(plain), 9);
    EXPECT_EQ(palvex::next_pixel(plain), 0);
    // The cache holds the palette entry, not the pixel's own color.
    EXPECT_EQ(plain.cache.index, 0);
    EXPECT_TRUE(plain.cache.matches(ColorRecord(0, 10, 10, 10)));
    EXPECT_EQ(palvex::next_pixel(plain), 0);
    palvex::end_pixels(plain);
  }
  {
    palvex::RawImage dithered(name, 1);
    palvex::start_pixels(dithered, &lookup, first);
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 3; ++i)
      got.push_back(static_cast<std::uint8_t>(palvex::next_pixel(dithered)));
    EXPECT_EQ(got, testsupport::mapped_indices(image, kPalette, true));
    EXPECT_EQ(dithered.cache.index, 9) << "diffusion neither consults nor changes the cache";
    EXPECT_TRUE(dithered.cache.matches(first));
    palvex::end_pixels(dithered);
  }
}

TEST_F(PixelSource, AReadFailureEndsThePassAndLeavesNothingAllocated) {
  // The file loses its last scanline after the header was read: the pass
  // fails at that record. The run's fatal error is caught here, so whatever
  // the pass allocated must still have an owner (LeakSanitizer checks).
  for (const DiffusionKind& kind : kDiffusions) {
    SCOPED_TRACE(kind.what);
    const std::string name = write(testsupport::make_image(5, 3, 9));
    palvex::RawImage image(name, kind.dither);
    std::filesystem::resize_file(name, 4 + 2 * image.record_size() + 7);
    palvex::ColorLookup lookup(kPalette.data(), static_cast<std::int16_t>(kPalette.size()));
    std::size_t delivered = 0;
    const testsupport::Outcome outcome = testsupport::run_fatal([&] {
      palvex::start_pixels(image, &lookup, kPalette.back());
      for (; delivered < 15; ++delivered) palvex::next_pixel(image);
    });
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "Error reading file.\n");
    EXPECT_LE(delivered, 10u) << "no index of a scanline that could not be read";
  }
}

}  // namespace
