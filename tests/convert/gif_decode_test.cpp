// Whole conversions judged by a real decoder: images whose palette is plain
// to see come back exactly, and any other image comes back as valid indices
// of nearest table colors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gif_check.h"
#include "support/files.h"
#include "support/raw.h"

namespace {

using gifcheck::Bytes;
using gifcheck::Rgb;
using gifcheck::run_palvex;
using testsupport::describe;
using testsupport::Image;
using testsupport::Pixel;

long dist2(const Pixel& p, const Rgb& c) {
  const long dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
  return dr * dr + dg * dg + db * db;
}

int luminance(const Rgb& c) { return 77 * c.r + 151 * c.g + 28 * c.b; }

std::tuple<int, int, int> cell_of(const Pixel& p) { return {p.r >> 3, p.g >> 3, p.b >> 3}; }

class Conversion : public testing::Test {
 protected:
  // Converts `image` with these options and decodes the result.
  gifcheck::DecodedGif convert(const Image& image, const std::vector<std::string>& options,
                               Bytes* file = nullptr) {
    const std::string in = (dir / "in.raw").string();
    const std::string out = (dir / "out.gif").string();
    testsupport::write_raw(in, image);
    std::vector<std::string> args = options;
    args.push_back("-i" + in);
    args.push_back("-o" + out);
    const auto r = run_palvex(args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, gifcheck::kProgress);
    const Bytes bytes = testsupport::read_file(out);
    if (file != nullptr) *file = bytes;
    auto d = gifcheck::decode_gif(bytes);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, image.width);
    EXPECT_EQ(d.height, image.height);
    EXPECT_EQ(d.indices.size(), image.pixels.size());
    return d;
  }

  testsupport::TempDir dir;
};

TEST_F(Conversion, FewColorsComeBackExactly) {
  // Up to N colors, each in a cell of its own: each is a palette color, the
  // darkest has index 0, the rest of the table is black, and every pixel
  // decodes to its own color, with or without diffusion (there is no error
  // to spread).
  SKIP_WITHOUT_GIFLIB();
  std::vector<Pixel> colors;
  std::set<std::tuple<int, int, int>> cells;
  for (unsigned i = 0; colors.size() < 16; ++i) {
    const Pixel p{static_cast<std::uint8_t>(i * 53 + 7), static_cast<std::uint8_t>(i * 97 + 31),
                  static_cast<std::uint8_t>(i * 151 + 90)};
    if (cells.insert(cell_of(p)).second) colors.push_back(p);
  }
  struct Case {
    std::size_t distinct;
    int n;
    std::uint16_t width, height;
  };
  for (const Case c : {Case{1, 2, 5, 3}, Case{2, 2, 9, 4}, Case{4, 4, 7, 7}, Case{5, 16, 13, 2},
                       Case{16, 16, 31, 17}, Case{16, 256, 1, 40}}) {
    SCOPED_TRACE(std::to_string(c.distinct) + " colors, N = " + std::to_string(c.n) + ", " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    Image image = testsupport::make_image(c.width, c.height, static_cast<std::uint32_t>(c.n));
    for (std::size_t i = 0; i < image.pixels.size(); ++i)  // each color at least once
      image.pixels[i] = colors[i < c.distinct ? i : image.pixels[i].r % c.distinct];
    Bytes plain, dithered;
    const auto d = convert(image, {gifcheck::count_arg(c.n)}, &plain);
    convert(image, {gifcheck::count_arg(c.n), "-d"}, &dithered);
    EXPECT_EQ(dithered, plain);
    ASSERT_EQ(d.table.size(), static_cast<std::size_t>(c.n));

    std::vector<Rgb> want;
    for (std::size_t i = 0; i < c.distinct; ++i)
      want.push_back({colors[i].r, colors[i].g, colors[i].b});
    std::vector<Rgb> used(d.table.begin(),
                          d.table.begin() + static_cast<std::ptrdiff_t>(c.distinct));
    auto order = [](const Rgb& a, const Rgb& b) {
      return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
    };
    std::vector<Rgb> sorted_used = used, sorted_want = want;
    std::sort(sorted_used.begin(), sorted_used.end(), order);
    std::sort(sorted_want.begin(), sorted_want.end(), order);
    EXPECT_EQ(sorted_used, sorted_want);
    for (const Rgb& color : used) EXPECT_LE(luminance(used[0]), luminance(color)) << color;
    for (std::size_t i = c.distinct; i < d.table.size(); ++i) EXPECT_EQ(d.table[i], Rgb{}) << i;

    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      ASSERT_LT(d.indices[i], c.distinct) << "pixel " << i;
      const Rgb& got = d.table[d.indices[i]];
      ASSERT_EQ(got, (Rgb{image.pixels[i].r, image.pixels[i].g, image.pixels[i].b}))
          << "pixel " << i;
    }
  }
}

TEST_F(Conversion, EveryPixelGetsANearestTableColor) {
  // For any image the palette has min(N, occupied cells) entries; without
  // diffusion each pixel's color is as near as any of them, with it each
  // index is still one of them.
  SKIP_WITHOUT_GIFLIB();
  struct Case {
    const char* name;
    Image image;
    int n;
  };
  // A noisy gradient with more pixels than 16 bits count.
  Image gradient = testsupport::make_image(300, 240, 8);
  for (std::size_t y = 0; y < 240; ++y)
    for (std::size_t x = 0; x < 300; ++x) {
      Pixel& p = gradient.at(x, y);
      p = {static_cast<std::uint8_t>(x * 255 / 299 ^ (p.r & 7)),
           static_cast<std::uint8_t>(y ^ (p.g & 7)), static_cast<std::uint8_t>(255 - (x + y) / 3)};
    }
  // 40 occupied cells, several colors in each.
  Image forty = testsupport::make_image(20, 20, 9);
  for (std::size_t i = 0; i < forty.pixels.size(); ++i) {
    const std::size_t k = i % 40;
    Pixel& p = forty.pixels[i];
    p = {static_cast<std::uint8_t>((k % 4) * 64 + (p.r & 7)),
         static_cast<std::uint8_t>((k / 4 % 5) * 48 + (p.g & 7)),
         static_cast<std::uint8_t>((k / 20) * 128 + (p.b & 7))};
  }
  const std::vector<Case> cases = {
      {"random, N = 2", testsupport::make_image(40, 30, 1), 2},
      {"random, N = 16", testsupport::make_image(40, 30, 2), 16},
      {"gradient 300x240, N = 64", gradient, 64},
      {"40 cells, N = 256", forty, 256},
      {"gradient 300x240, N = 256", gradient, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::tuple<int, int, int>> cells;
    for (const Pixel& p : c.image.pixels) cells.insert(cell_of(p));
    const std::size_t entries = std::min(cells.size(), static_cast<std::size_t>(c.n));

    const auto d = convert(c.image, {gifcheck::count_arg(c.n)});
    ASSERT_EQ(d.table.size(), static_cast<std::size_t>(c.n));
    for (std::size_t i = entries; i < d.table.size(); ++i) EXPECT_EQ(d.table[i], Rgb{}) << i;
    for (std::size_t i = 0; i < c.image.pixels.size(); ++i) {
      ASSERT_LT(d.indices[i], entries) << "pixel " << i;
      long best = dist2(c.image.pixels[i], d.table[0]);
      for (std::size_t k = 1; k < entries; ++k)
        best = std::min(best, dist2(c.image.pixels[i], d.table[k]));
      ASSERT_EQ(dist2(c.image.pixels[i], d.table[d.indices[i]]), best) << "pixel " << i;
    }

    const auto dd = convert(c.image, {gifcheck::count_arg(c.n), "-d"});
    EXPECT_EQ(dd.table, d.table) << "diffusion does not change the palette";
    for (std::size_t i = 0; i < c.image.pixels.size(); ++i) ASSERT_LT(dd.indices[i], entries) << i;
  }
}

}  // namespace
