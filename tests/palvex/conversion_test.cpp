// Whole conversions: images whose palette is plain to see come back exactly and any other
// image as valid indices of nearest table colors, judged by a real decoder; conversions with a
// palette file, or with diffusion over a computed palette, held to the plain model of the
// mapping; and conversions whose lookups answer from candidate lists alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "palette_lookup.h"
#include "quantize/palette_file.h"
#include "quantize/palette_store.h"
#include "support/files.h"
#include "support/gif_check.h"
#include "support/mapping_model.h"
#include "support/palvex_here.h"
#include "support/program_dir.h"
#include "support/raw.h"

namespace {

namespace fs = std::filesystem;

using gifcheck::Bytes;
using gifcheck::Rgb;
using palvex::ColorRecord;
using testsupport::convert_here;
using testsupport::describe;
using testsupport::Image;
using testsupport::Outcome;
using testsupport::Pixel;

long dist2(const Pixel& p, const Rgb& c) {
  const long dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
  return dr * dr + dg * dg + db * db;
}

int luminance(const Rgb& c) { return 77 * c.r + 151 * c.g + 28 * c.b; }

std::tuple<int, int, int> cell_of(const Pixel& p) { return {p.r >> 3, p.g >> 3, p.b >> 3}; }

// Each diffusion's option (none, -d, -s) and the model's name for it.
const std::pair<const char*, testsupport::Diffusion> kDiffusions[] = {
    {"", testsupport::Diffusion::kNone},
    {"-d", testsupport::Diffusion::kShifted},
    {"-s", testsupport::Diffusion::kStable},
};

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
    const auto r = dir.run(args);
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

  testsupport::ProgramDir dir{PALVEX_BIN};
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
    Bytes plain, dithered, stable;
    const auto d = convert(image, {gifcheck::count_arg(c.n)}, &plain);
    convert(image, {gifcheck::count_arg(c.n), "-d"}, &dithered);
    convert(image, {gifcheck::count_arg(c.n), "-s"}, &stable);
    EXPECT_EQ(dithered, plain);
    EXPECT_EQ(stable, plain);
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

    for (const char* diffusion : {"-d", "-s"}) {
      const auto dd = convert(c.image, {gifcheck::count_arg(c.n), diffusion});
      EXPECT_EQ(dd.table, d.table) << diffusion << " does not change the palette";
      for (std::size_t i = 0; i < c.image.pixels.size(); ++i)
        ASSERT_LT(dd.indices[i], entries) << diffusion << " " << i;
    }
  }
}

// --- Palette files (-p) -------------------------------------------------------

bool write_to(const fs::path& path, const std::string& name,
              const std::vector<ColorRecord>& entries) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = palvex::write_palette_file(out, name, entries.data(), entries.size());
  return std::fclose(out) == 0 && ok;
}

// A conversion's own palette, written and used again.

std::string palette_out;  // where the phase hook writes the conversion's palette

void write_palette_at_pixel_pass(const char* phase) {
  if (phase != std::string_view("Writing GIF file")) return;
  ASSERT_TRUE(write_to(
      palette_out, "own",
      std::vector<ColorRecord>(palvex::palette(), palvex::palette() + palvex::palette_size())));
}

// Every count, with and without diffusion, on images with more and with
// fewer occupied cells than colors: a conversion with the palette written
// from a conversion gives that conversion's bytes.
TEST(PaletteFileConversion, ItsOwnPaletteGivesTheSameBytes) {
  testsupport::TempDir dir;
  testsupport::write_raw(dir / "noise.raw", testsupport::make_image(61, 37, 5));
  testsupport::Image gradient(testsupport::solid_image(96, 40, {}));
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 96; ++x)
      gradient.at(x, y) = {static_cast<std::uint8_t>(x * 255 / 95),
                           static_cast<std::uint8_t>(y * 6), static_cast<std::uint8_t>(x ^ y)};
  testsupport::write_raw(dir / "gradient.raw", gradient);
  // Nine occupied cells, two colors in some, two equally dark: fewer than
  // most counts.
  testsupport::Image few = testsupport::solid_image(13, 11, {200, 10, 90});
  const std::vector<testsupport::Pixel> colors = {
      {0, 0, 0},  {0, 0, 0},  {3, 2, 1},  {250, 250, 250}, {40, 80, 120},   {41, 81, 121},
      {90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {128, 128, 128}, {128, 128, 129}, {255, 0, 255}};
  for (std::size_t k = 0; k < few.pixels.size(); ++k)
    if (k % 3 != 0) few.pixels[k] = colors[k % colors.size()];
  testsupport::write_raw(dir / "few.raw", few);

  palette_out = (dir / "own.gpl").string();
  for (const char* image : {"noise", "gradient", "few"}) {
    for (int n = 2; n <= 256; n *= 2) {
      for (const std::string diffusion : {"", "-d", "-s"}) {
        SCOPED_TRACE(std::string(image) + " -" + std::to_string(n) + " " + diffusion);
        std::vector<std::string> args = {gifcheck::count_arg(n),
                                         "-i" + (dir / image).string() + ".raw"};
        if (!diffusion.empty()) args.push_back(diffusion);
        std::vector<std::string> plain = args, with_palette = args;
        plain.push_back("-o" + (dir / "plain.gif").string());
        with_palette.push_back("-p" + palette_out);
        with_palette.push_back("-o" + (dir / "with.gif").string());
        ASSERT_FALSE(convert_here(plain, write_palette_at_pixel_pass).fatal);
        const Outcome run = convert_here(with_palette);
        ASSERT_FALSE(run.fatal) << run.err;
        EXPECT_EQ(run.err, "Reading palette...\nHistogramming...\nWriting GIF file...\n");
        EXPECT_EQ(testsupport::read_file(dir / "with.gif"),
                  testsupport::read_file(dir / "plain.gif"));
      }
    }
  }
}

// The GIF's table and indices come from the file: entry K of the table from
// the line named index K, the rest zero; ties go to the earlier line; index
// 0 seeds the pixel cache, so a run of its color at the start of the image
// gets 0 even where an earlier line has the same color.
TEST(PaletteFileConversion, TableIndicesAndTiesComeFromTheFile) {
  SKIP_WITHOUT_GIFLIB();
  testsupport::TempDir dir;
  testsupport::Image image = testsupport::solid_image(6, 1, {0, 0, 0});
  image.at(2, 0) = {255, 255, 255};
  image.at(4, 0) = {5, 0, 0};
  image.at(5, 0) = {5, 0, 0};
  testsupport::write_raw(dir / "in.raw", image);
  struct Case {
    const char* what;
    std::string text;
    std::vector<gifcheck::Rgb> table;
    std::vector<std::uint8_t> indices;
  };
  const std::vector<Case> cases = {
      {"index names",
       "GIMP Palette\n0 0 0\tindex 1\n255 255 255\tindex 2\n0 0 0\tindex 0\n"
       "10 0 0\tindex 3\n",
       {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {10, 0, 0}},
       {0, 0, 2, 1, 1, 1}},
      {"file order",
       "GIMP Palette\n10 0 0\n0 0 0\n255 255 255\n",
       {{10, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}},
       {1, 1, 2, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir / "p.gpl", c.text);
    const Outcome run =
        convert_here({"-4", "-p" + (dir / "p").string(), "-i" + (dir / "in.raw").string(),
                      "-o" + (dir / "out.gif").string()});
    ASSERT_FALSE(run.fatal) << run.err;
    const gifcheck::DecodedGif gif = gifcheck::decode_gif(testsupport::read_file(dir / "out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.table, c.table);
    EXPECT_EQ(gif.indices, c.indices);
  }
}

// Palettes no median cut makes: colors repeated, indices in any order, a
// crowded corner of color space. Every pixel gets the entry the plain model
// of the mapping gives (a full search, with and without diffusion), and the
// table holds the file's colors.
TEST(PaletteFileConversion, AnyPaletteMapsEveryPixelToItsNearestEntry) {
  SKIP_WITHOUT_GIFLIB();
  testsupport::TempDir dir;
  const testsupport::Image image = testsupport::make_image(48, 32, 21);
  testsupport::write_raw(dir / "in.raw", image);
  std::mt19937 random(5);
  for (const int size : {1, 2, 3, 17, 100, 255, 256}) {
    std::vector<ColorRecord> palette;
    std::vector<int> places(static_cast<std::size_t>(size));
    for (int k = 0; k < size; ++k) places[static_cast<std::size_t>(k)] = k;
    std::shuffle(places.begin(), places.end(), random);
    for (int k = 0; k < size; ++k) {
      const int crowd = k % 3 == 0 ? 32 : 256;  // a third of the colors near black
      ColorRecord e(places[static_cast<std::size_t>(k)], static_cast<int>(random() % 256) % crowd,
                    static_cast<int>(random() % 256) % crowd,
                    static_cast<int>(random() % 256) % crowd);
      if (k % 5 == 4) {  // the color of an earlier entry
        const ColorRecord& twin = palette[random() % palette.size()];
        e = ColorRecord(e.index, twin.red, twin.green, twin.blue);
      }
      palette.push_back(e);
    }
    int n = 2;
    while (n < size) n *= 2;
    ASSERT_TRUE(write_to(dir / "p.gpl", "any", palette));
    for (const auto& [option, diffusion] : kDiffusions) {
      SCOPED_TRACE(std::to_string(size) + " colors " + option);
      std::vector<std::string> args = {gifcheck::count_arg(n), "-p" + (dir / "p.gpl").string(),
                                       "-i" + (dir / "in.raw").string(),
                                       "-o" + (dir / "out.gif").string()};
      if (*option != '\0') args.emplace_back(option);
      const Outcome run = convert_here(args);
      ASSERT_FALSE(run.fatal) << run.err;
      const gifcheck::DecodedGif gif =
          gifcheck::decode_gif(testsupport::read_file(dir / "out.gif"));
      ASSERT_TRUE(gif.ok) << gif.error;
      std::vector<gifcheck::Rgb> table(static_cast<std::size_t>(n));
      for (const ColorRecord& e : palette) table[e.index] = {e.red, e.green, e.blue};
      EXPECT_EQ(gif.table, table);
      EXPECT_EQ(gif.indices, testsupport::mapped_indices(image, palette, diffusion));
    }
  }
}

// --- Diffusion over a computed palette -------------------------------------

std::vector<ColorRecord> run_palette;  // the palette a conversion maps with, in search order

void take_palette_at_pixel_pass(const char* phase) {
  if (phase != std::string_view("Writing GIF file")) return;
  run_palette.assign(palvex::palette(), palvex::palette() + palvex::palette_size());
}

// Over the palette the run computed, with or without refinement, every pixel's index is the
// plain model's for the run's diffusion.
TEST(DiffusionConversion, ComputedAndRefinedPalettesMapAsTheModel) {
  SKIP_WITHOUT_GIFLIB();
  testsupport::TempDir dir;
  // A smooth image with a little noise: small errors everywhere, which -s drops and -d passes.
  Image image = testsupport::make_image(70, 45, 3);
  for (std::size_t y = 0; y < image.height; ++y)
    for (std::size_t x = 0; x < image.width; ++x) {
      Pixel& p = image.at(x, y);
      p = {static_cast<std::uint8_t>(x * 3 + p.r % 4), static_cast<std::uint8_t>(y * 5 + p.g % 3),
           static_cast<std::uint8_t>(200 - x - y + p.b % 2)};
    }
  testsupport::write_raw(dir / "in.raw", image);
  struct Case {
    std::vector<std::string> options;
    testsupport::Diffusion diffusion;
  };
  const std::vector<Case> cases = {
      {{"-16", "-s"}, testsupport::Diffusion::kStable},
      {{"-2", "-s"}, testsupport::Diffusion::kStable},
      {{"-s", "-r"}, testsupport::Diffusion::kStable},
      {{"-r3", "-8", "-s"}, testsupport::Diffusion::kStable},
      {{"-r", "-16", "-d"}, testsupport::Diffusion::kShifted},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    std::string label;
    for (const std::string& o : args) label += o + " ";
    SCOPED_TRACE(label);
    args.push_back("-i" + (dir / "in.raw").string());
    args.push_back("-o" + (dir / "out.gif").string());
    run_palette.clear();
    const Outcome run = convert_here(args, take_palette_at_pixel_pass);
    ASSERT_FALSE(run.fatal) << run.err;
    ASSERT_FALSE(run_palette.empty());
    const gifcheck::DecodedGif gif = gifcheck::decode_gif(testsupport::read_file(dir / "out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.indices, testsupport::mapped_indices(image, run_palette, c.diffusion));
  }
}

// --- Lookups without answer tables ------------------------------------------

// Whole conversions whose lookups go to candidate lists because the pixel
// pass leaves no memory for answer tables: every byte as a fresh process,
// which builds tables, writes it.
TEST(PixelSource, ConversionsWithoutTablesWriteTheSameBytes) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  // A smooth image with noise meets many cells, and with -d more.
  Image image = testsupport::make_image(300, 120, 12);
  for (std::size_t y = 0; y < image.height; ++y)
    for (std::size_t x = 0; x < image.width; ++x) {
      Pixel& p = image.at(x, y);
      p = {static_cast<std::uint8_t>((x * 255 / 299 + p.r % 16) & 0xFF),
           static_cast<std::uint8_t>((y * 2 + p.g % 24) & 0xFF),
           static_cast<std::uint8_t>(((x + y) / 2 + p.b % 8) & 0xFF)};
    }
  const std::string name = (dir / "in.raw").string();
  testsupport::write_raw(name, image);
  for (const char* colors : {"-256", "-16"})
    for (const std::string diffusion : {"", "-d", "-s"}) {
      SCOPED_TRACE(std::string(colors) + " " + diffusion);
      const std::string fresh = (dir / "fresh.gif").string(), here = (dir / "here.gif").string();
      std::vector<std::string> args = {colors, "-i" + name};
      if (!diffusion.empty()) args.push_back(diffusion);
      std::vector<std::string> fresh_args = args;
      fresh_args.push_back("-o" + fresh);
      ASSERT_EQ(dir.run(fresh_args).status, 0);

      args.push_back("-o" + here);
      palvex::set_answer_memory(0);
      const Outcome outcome = convert_here(args);
      palvex::set_answer_memory(palvex::ColorLookup::kTableBudget);
      ASSERT_FALSE(outcome.fatal) << outcome.err;
      EXPECT_EQ(testsupport::read_file(here), testsupport::read_file(fresh));
    }
}

}  // namespace
