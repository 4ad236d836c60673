// The pixel pass: the rounding of carried errors, where each pixel's error
// goes, the one-entry cache, and whole passes compared with a plain model
// that keeps the error of every pixel of the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fatal_capture.h"
#include "mapping/color_lookup.h"
#include "mapping/diffusion.h"
#include "mapping/pixel_pass.h"
#include "palette_lookup.h"
#include "palvex.h"
#include "raw/raw_image.h"
#include "support/files.h"
#include "support/process.h"
#include "support/raw.h"

namespace {

using palvex::ColorRecord;
using testsupport::Image;
using testsupport::Pixel;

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

int full_search(const std::vector<ColorRecord>& palette, int r, int g, int b, std::size_t* at) {
  long best = -1;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const long dr = r - palette[i].red, dg = g - palette[i].green, db = b - palette[i].blue;
    const long d = dr * dr + dg * dg + db * db;
    if (best < 0 || d < best) {
      best = d;
      *at = i;
    }
  }
  return palette[*at].index;
}

// Rounds towards minus infinity, written without a shift.
int floor_div8(int e) { return e >= 0 ? e / 8 : -((-e + 7) / 8); }

// The indices a pass should deliver. With diffusion every pixel's error is
// kept in a full-size array: 3/8 to the right, 3/8 below, 2/8 below-right,
// nothing past the right edge.
std::vector<int> model(const Image& image, const std::vector<ColorRecord>& palette, bool dither) {
  const std::size_t w = image.width, h = image.height;
  std::vector<int> err((h + 1) * (w + 1) * 3, 0);
  auto cell = [&](std::size_t x, std::size_t y, std::size_t c) -> int& {
    return err[(y * (w + 1) + x) * 3 + c];
  };
  std::vector<int> out;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const Pixel& p = image.at(x, y);
      int v[3] = {p.r, p.g, p.b};
      if (dither)
        for (std::size_t c = 0; c < 3; ++c)
          v[c] = std::clamp(v[c] + floor_div8(cell(x, y, c)), 0, 255);
      std::size_t at = 0;
      out.push_back(full_search(palette, v[0], v[1], v[2], &at));
      if (!dither) continue;
      const int m[3] = {palette[at].red, palette[at].green, palette[at].blue};
      for (std::size_t c = 0; c < 3; ++c) {
        const int d = v[c] - m[c];
        if (x + 1 < w) cell(x + 1, y, c) += 3 * d;
        cell(x, y + 1, c) += 3 * d;
        if (x + 1 < w) cell(x + 1, y + 1, c) += 2 * d;
      }
    }
  return out;
}

std::vector<int> run_pass(const std::string& name, const std::vector<ColorRecord>& palette,
                          bool dither, std::size_t count,
                          std::size_t table_bytes = palvex::ColorLookup::kTableBudget) {
  palvex::RawImage image(name, dither ? 1 : 0);
  palvex::ColorLookup lookup(palette.data(), static_cast<std::int16_t>(palette.size()),
                             table_bytes);
  palvex::start_pixels(image, &lookup, palette.back());
  std::vector<int> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(palvex::next_pixel(image));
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
  // Heights around the wavefront's four scanlines, widths around the
  // groups of sixteen.
  for (const Case c : {Case{0, 3, 6}, Case{1, 6, 1}, Case{2, 3, 2}, Case{5, 4, 3}, Case{7, 7, 4},
                       Case{17, 5, 7}, Case{64, 9, 5}, Case{3, 1, 8}, Case{33, 2, 9}}) {
    const Image image = testsupport::make_image(c.width, c.height, c.seed);
    const std::string name = write(image);
    for (const auto* palette : {&kPalette, &kTiedPalette}) {
      for (const bool dither : {false, true}) {
        for (const std::size_t table_bytes : {palvex::ColorLookup::kTableBudget, std::size_t{0}}) {
          SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                       (dither ? " with diffusion" : " without") +
                       (palette == &kTiedPalette ? ", tied palette" : "") +
                       (table_bytes == 0 ? ", lists only" : ""));
          EXPECT_EQ(run_pass(name, *palette, dither, image.pixels.size(), table_bytes),
                    model(image, *palette, dither));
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
  const std::vector<int> plain = run_pass(name, greys, false, 36);
  const std::vector<int> dithered = run_pass(name, greys, true, 36);
  EXPECT_EQ(plain, std::vector<int>(36, 1));
  EXPECT_EQ(dithered, model(image, greys, true));
  EXPECT_NE(dithered, plain);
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
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(palvex::next_pixel(dithered));
    EXPECT_EQ(got, model(image, kPalette, true));
    EXPECT_EQ(dithered.cache.index, 9) << "diffusion neither consults nor changes the cache";
    EXPECT_TRUE(dithered.cache.matches(first));
    palvex::end_pixels(dithered);
  }
}

TEST_F(PixelSource, AReadFailureEndsThePassAndLeavesNothingAllocated) {
  // The file loses its last scanline after the header was read: the pass
  // fails at that record. The run's fatal error is caught here, so whatever
  // the pass allocated must still have an owner (LeakSanitizer checks).
  for (const bool dither : {false, true}) {
    SCOPED_TRACE(dither ? "with diffusion" : "without");
    const std::string name = write(testsupport::make_image(5, 3, 9));
    palvex::RawImage image(name, dither ? 1 : 0);
    std::filesystem::resize_file(name, 4 + 2 * image.record_size() + 7);
    palvex::ColorLookup lookup(kPalette.data(), static_cast<std::int16_t>(kPalette.size()));
    std::size_t delivered = 0;
    const Outcome outcome = run_fatal([&] {
      palvex::start_pixels(image, &lookup, kPalette.back());
      for (; delivered < 15; ++delivered) palvex::next_pixel(image);
    });
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "Error reading file.\n");
    EXPECT_LE(delivered, 10u) << "no index of a scanline that could not be read";
  }
}

// Whole conversions whose lookups go to candidate lists because the pixel
// pass leaves no memory for answer tables: every byte as a fresh process,
// which builds tables, writes it.
TEST_F(PixelSource, ConversionsWithoutTablesWriteTheSameBytes) {
  // A smooth image with noise meets many cells, and with -d more.
  Image image = testsupport::make_image(300, 120, 12);
  for (std::size_t y = 0; y < image.height; ++y)
    for (std::size_t x = 0; x < image.width; ++x) {
      Pixel& p = image.at(x, y);
      p = {static_cast<std::uint8_t>((x * 255 / 299 + p.r % 16) & 0xFF),
           static_cast<std::uint8_t>((y * 2 + p.g % 24) & 0xFF),
           static_cast<std::uint8_t>(((x + y) / 2 + p.b % 8) & 0xFF)};
    }
  const std::string name = write(image);
  for (const char* colors : {"-256", "-16"})
    for (const bool dither : {false, true}) {
      SCOPED_TRACE(std::string(colors) + (dither ? " -d" : ""));
      const std::string fresh = (dir / "fresh.gif").string(), here = (dir / "here.gif").string();
      std::vector<std::string> args = {PALVEX_BIN, colors, "-i" + name};
      if (dither) args.push_back("-d");
      std::vector<std::string> fresh_args = args;
      fresh_args.push_back("-o" + fresh);
      ASSERT_EQ(testsupport::run(fresh_args).status, 0);

      args.push_back("-o" + here);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      palvex::set_answer_memory(0);
      testing::internal::CaptureStdout();
      const Outcome outcome =
          run_fatal([&] { palvex::palvex_main(static_cast<int>(args.size()), argv.data()); });
      testing::internal::GetCapturedStdout();
      palvex::set_answer_memory(palvex::ColorLookup::kTableBudget);
      ASSERT_FALSE(outcome.fatal) << outcome.err;
      EXPECT_EQ(testsupport::read_file(here), testsupport::read_file(fresh));
    }
}

}  // namespace
