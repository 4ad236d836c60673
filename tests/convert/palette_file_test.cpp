// Palette files: the writer's layout, the strict reader's messages, and a
// conversion with a palette file that gives the bytes of the conversion whose
// palette was written to it.
#include "quantize/palette_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fatal_capture.h"
#include "gif_check.h"
#include "palette_lookup.h"
#include "palvex.h"
#include "quantize/box_averages.h"
#include "quantize/box_sums.h"
#include "quantize/palette_store.h"
#include "support/files.h"
#include "support/raw.h"

namespace {

namespace fs = std::filesystem;
using palvex::ColorRecord;

// Returns what the reader delivers for the file. The read runs inside run_fatal, so a refusal
// shows up as an Outcome and its message can be printed. After a refusal the vector is still
// empty, and the caller's comparison fails as well. The check is an EXPECT because gtest's ASSERT
// macros need a function that returns void.
std::vector<ColorRecord> read_back(const fs::path& path, int max_entries) {
  std::vector<ColorRecord> entries;
  const Outcome outcome =
      run_fatal([&] { entries = palvex::read_palette_file(path.string(), max_entries); });
  EXPECT_FALSE(outcome.fatal) << outcome.err;
  return entries;
}

// Order counts here as much as content, because the position of an entry decides ties between
// equally near colors. The index is compared apart from matches(), and the first differing entry
// is printed with both values.
testing::AssertionResult SameEntries(const std::vector<ColorRecord>& got,
                                     const std::vector<ColorRecord>& want) {
  // The sizes must agree before the loop runs: it counts by got's size but reads want at the same
  // positions.
  if (got.size() != want.size())
    return testing::AssertionFailure() << got.size() << " entries, not " << want.size();
  for (std::size_t p = 0; p < got.size(); ++p)
    if (got[p].index != want[p].index || !got[p].matches(want[p]))
      return testing::AssertionFailure()
             << "entry " << p << " is index " << int{got[p].index} << " " << int{got[p].red} << " "
             << int{got[p].green} << " " << int{got[p].blue} << ", not index " << int{want[p].index}
             << " " << int{want[p].red} << " " << int{want[p].green} << " " << int{want[p].blue};
  return testing::AssertionSuccess();
}

bool write_to(const fs::path& path, const std::string& name,
              const std::vector<ColorRecord>& entries) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = palvex::write_palette_file(out, name, entries.data(), entries.size());
  // fclose comes first in the condition so that the file is closed even when the write failed. Its
  // own result counts too, since it writes out whatever is still buffered.
  return std::fclose(out) == 0 && ok;
}

TEST(PaletteFileName, GplIsAppendedWhenTheNameHoldsNoDot) {
  EXPECT_EQ(palvex::palette_file_name("seq"), "seq.gpl");
  EXPECT_EQ(palvex::palette_file_name(""), ".gpl");
  EXPECT_EQ(palvex::palette_file_name("seq.pal"), "seq.pal");
  // A dot anywhere in the name counts, even in the directory part, so this name stays as it is
  // although its last component has no extension.
  EXPECT_EQ(palvex::palette_file_name("../seq"), "../seq");
}

TEST(PaletteFileWriter, GimpLayoutInSearchOrder) {
  testsupport::TempDir dir;
  // As FindAverages leaves a palette: from the highest index down to 0.
  const std::vector<ColorRecord> palette = {{2, 255, 128, 7}, {1, 10, 200, 30}, {0, 0, 0, 0}};
  // The line break inside the name has to come out as a space. Left as it is, it would split the
  // Name line, and its second half would stand where the reader expects a color.
  ASSERT_TRUE(write_to(dir / "p.gpl", "frames\nof a day", palette));
  const std::vector<std::uint8_t> bytes = testsupport::read_file(dir / "p.gpl");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "GIMP Palette\n"
            "Name: frames of a day\n"
            "Columns: 16\n"
            "# 3 colors. Of two colors equally near a pixel the one on the earlier\n"
            "# line is taken; \"index K\" is the color's place in the GIF color table.\n"
            "255 128   7\tindex 2\n"
            " 10 200  30\tindex 1\n"
            "  0   0   0\tindex 0\n");
}

TEST(PaletteFileWriter, AFailedWriteIsReported) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  const std::vector<ColorRecord> palette = {{0, 1, 2, 3}};
  // Opening /dev/full succeeds and writing to it fails for lack of space. The few lines for one
  // color fit in the stdio buffer, so the error appears when the buffer is flushed. The writer
  // therefore has to flush before it returns, or it would report success here.
  EXPECT_FALSE(palvex::write_palette_file(full, "x", palette.data(), palette.size()));
  std::fclose(full);
}

// Whatever order and indices the writer is given come back from the reader.
TEST(PaletteFileRoundTrip, WriterThenReaderGivesTheSameEntries) {
  testsupport::TempDir dir;
  std::vector<ColorRecord> descending, shuffled;
  for (int p = 0; p < 256; ++p) {
    // Index 255 on the first line down to 0 on the last, the order in which a conversion leaves
    // its palette.
    descending.emplace_back(255 - p, p, (p * 7) & 0xFF, 255 - p);
    // Multiplying by the odd number 37 modulo 256 maps the 256 positions to 256 different indices:
    // position 0 gets 11, position 1 gets 48, position 7 gets 270 & 0xFF = 14. An even factor
    // would repeat indices, which the reader refuses.
    shuffled.emplace_back((p * 37 + 11) & 0xFF, (p * 5) & 0xFF, p, (p * 3) & 0xFF);
  }
  const std::vector<std::vector<ColorRecord>> palettes = {
      {{0, 255, 255, 255}},
      {{1, 9, 9, 9}, {0, 9, 9, 9}},  // equal colors keep their order
      descending,
      shuffled,
  };
  for (const std::vector<ColorRecord>& palette : palettes) {
    SCOPED_TRACE(palette.size());
    ASSERT_TRUE(write_to(dir / "p.gpl", "p", palette));
    EXPECT_TRUE(SameEntries(read_back(dir / "p.gpl", 256), palette));
    // The second read sets the limit to exactly the number of entries, which must still be
    // accepted: the limit is the largest count allowed, not the first one refused.
    EXPECT_TRUE(SameEntries(read_back(dir / "p.gpl", static_cast<int>(palette.size())), palette));
  }
}

// Files as people and other programs write them.
TEST(PaletteFileReader, HandWrittenPalettesAreTakenInFileOrder) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    std::vector<ColorRecord> entries;
  };
  // Without index names an entry's index is its place among the color lines, so comments and blank
  // lines do not count. A name such as "indexed" or a bare "4" is an ordinary name and leaves this
  // numbering in force. With index names the entries still come back in file order, and just the
  // index field follows the name. The last case is the longest line allowed: "# " and 4094
  // characters make 4096.
  const std::vector<Case> cases = {
      {"bare lines, last without a line break",
       "GIMP Palette\n1 2 3\n4 5 6\n7 8 9",
       {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 7, 8, 9}}},
      {"names, comments, blank lines, CR LF, padding",
       "GIMP Palette\r\nName: Mine\r\nColumns: 3\r\n# a comment\r\n\r\n"
       "255   0   0\tRed\r\n  # another\r\n \t\r\n  0 255   0 Green leaf\r\n  0   0 255\r\n",
       {{0, 255, 0, 0}, {1, 0, 255, 0}, {2, 0, 0, 255}}},
      {"names that are not index names",
       "GIMP Palette\n1 1 1 indexed\n2 2 2\t4\n",
       {{0, 1, 1, 1}, {1, 2, 2, 2}}},
      {"index names in any order",
       "GIMP Palette\n9 9 9 index 1\n8 8 8\tindex  2 \n7 7 7\tindex 0\n",
       {{1, 9, 9, 9}, {2, 8, 8, 8}, {0, 7, 7, 7}}},
      {"a line of 4096 characters",
       "GIMP Palette\n# " + std::string(4094, 'x') + "\n0 0 0\n",
       {{0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir / "p.gpl", c.text);
    EXPECT_TRUE(SameEntries(read_back(dir / "p.gpl", 256), c.entries));
  }
}

// Gives `count` color lines of the same color. With `named`, line k carries index k, so the names
// are consistent among themselves and too many colors is the fault left to report.
std::string lines(int count, bool named) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += "1 2 3" + (named ? "\tindex " + std::to_string(k) : std::string()) + "\n";
  return text;
}

TEST(PaletteFileReader, EveryFaultNamesTheFileAndTheLine) {
  testsupport::TempDir dir;
  const std::string path = (dir / "p.gpl").string();
  const std::string header = "GIMP Palette\n";
  struct Case {
    std::string text;
    int max_entries;
    std::string message;  // after "Bad palette file P, "
  };
  const std::vector<Case> cases = {
      {"", 256, "line 1: the first line is not \"GIMP Palette\""},
      {"GIMP palette\n0 0 0\n", 256, "line 1: the first line is not \"GIMP Palette\""},
      {" GIMP Palette\n0 0 0\n", 256, "line 1: the first line is not \"GIMP Palette\""},
      {header, 256, "line 1: no colors"},
      {header + "Name: x\n# none\n\n", 256, "line 4: no colors"},
      {header + "0 0 0\n1 2\n", 256, "line 3: three numbers from 0 to 255 expected"},
      {header + "1,2,3\n", 256, "line 2: three numbers from 0 to 255 expected"},
      {header + "1 2 3x\n", 256, "line 2: three numbers from 0 to 255 expected"},
      {header + "-1 2 3\n", 256, "line 2: three numbers from 0 to 255 expected"},
      {header + "+1 2 3\n", 256, "line 2: three numbers from 0 to 255 expected"},
      {header + "Description: mine\n0 0 0\n", 256, "line 2: three numbers from 0 to 255 expected"},
      {header + "0 0 0\nName: late\n", 256, "line 3: three numbers from 0 to 255 expected"},
      {header + "0 256 0\n", 256, "line 2: value 256 over 255"},
      {header + "0 0 0\n0 0 00000000000000000300\n", 256,
       "line 3: value 00000000000000000300 over 255"},
      {header + "Columns: many\n0 0 0\n", 256, "line 2: Columns: needs a number from 0 to 256"},
      {header + "Columns: 257\n0 0 0\n", 256, "line 2: Columns: needs a number from 0 to 256"},
      {header + lines(3, false), 2, "line 4: more than 2 colors"},
      {header + lines(257, false), 256, "line 258: more than 256 colors"},
      {header + lines(257, true), 1024, "line 258: more than 256 colors"},
      {header + lines(1, false), 0, "line 2: more than 0 colors"},
      {header + "1 2 3\tindex 0\n# x\n4 5 6\n", 256,
       "line 4: no \"index K\" name, though line 2 has one"},
      {header + "1 2 3\tindex 0\n4 5 6 Blue\n", 256,
       "line 3: no \"index K\" name, though line 2 has one"},
      {header + "1 2 3\n4 5 6\tindex 1\n", 256,
       "line 3: an \"index K\" name, though line 2 has none"},
      {header + "1 2 3\tindex\n", 256, "line 2: \"index\" needs a number"},
      {header + "1 2 3\tindex x\n", 256, "line 2: \"index\" needs a number"},
      {header + "1 2 3\tindex 0 1\n", 256, "line 2: \"index\" needs a number"},
      {header + "1 2 3\tindex -0\n", 256, "line 2: \"index\" needs a number"},
      {header + "1 2 3\tindex 0\n4 5 6\tindex 2\n", 256,
       "line 3: index 2 is not below the number of colors, 2"},
      {header + "1 2 3\tindex 99999999999\n", 256,
       "line 2: index 99999999999 is not below the number of colors, 1"},
      {header + "1 2 3\tindex 1\n# x\n4 5 6\tindex 1\n", 256, "line 4: index 1 repeats line 2"},
      {header + "1 2 3\tindex 1\n4 5 6\tindex 5\n7 8 9\tindex 1\n", 256,
       "line 3: index 5 is not below the number of colors, 3"},
      {header + std::string("0 0 0\n# \0\n", 10), 256, "line 3: not a text line"},
      {header + "# " + std::string(4095, 'x') + "\n0 0 0\n", 256,
       "line 2: longer than 4096 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testsupport::write_file(path, c.text);
    const Outcome outcome = run_fatal([&] { palvex::read_palette_file(path, c.max_entries); });
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.status, 1);
    // The whole error output is compared, so a second message or a missing line break fails the
    // test too.
    EXPECT_EQ(outcome.err, "Bad palette file " + path + ", " + c.message + "\n");
  }
}

TEST(PaletteFileReader, AFileThatCannotBeReadIsNamed) {
  testsupport::TempDir dir;
  const std::string missing = (dir / "missing.gpl").string();
  const Outcome absent = run_fatal([&] { palvex::read_palette_file(missing, 256); });
  EXPECT_TRUE(absent.fatal);
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "Could not open palette file " + missing + "\n");

  // A directory opens but cannot be read: refused like a missing file.
  const std::string directory = dir.path().string();
  const Outcome folder = run_fatal([&] { palvex::read_palette_file(directory, 256); });
  EXPECT_TRUE(folder.fatal);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Could not open palette file " + directory + "\n");
}

// --- A conversion's own palette, written and used again ----------------------

std::string palette_out;  // where the phase hook writes the conversion's palette

void write_palette_at_pixel_pass(const char* phase) {
  // The hook is called with the name of each phase. At this one the palette is finished and in
  // search order, and no pixel has been mapped yet. The string_view makes this a comparison of
  // text; two plain char pointers would be compared by address.
  if (phase != std::string_view("Writing GIF file")) return;
  // A failing ASSERT leaves just this hook. The conversion goes on, and the failure is recorded
  // against the running test.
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
    // The eight counts 2, 4, 8 and so on up to 256. With three images and both diffusion settings
    // that makes 48 pairs of conversions.
    for (int n = 2; n <= 256; n *= 2) {
      for (const bool diffuse : {false, true}) {
        SCOPED_TRACE(std::string(image) + " -" + std::to_string(n) + (diffuse ? " -d" : ""));
        std::vector<std::string> args = {gifcheck::count_arg(n),
                                         "-i" + (dir / image).string() + ".raw"};
        if (diffuse) args.emplace_back("-d");
        std::vector<std::string> plain = args, with_palette = args;
        plain.push_back("-o" + (dir / "plain.gif").string());
        with_palette.push_back("-p" + palette_out);
        with_palette.push_back("-o" + (dir / "with.gif").string());
        // This run must come first: its hook rewrites the palette file that the next run reads.
        // The second run gets no such hook, so it leaves the file alone.
        ASSERT_FALSE(convert_here(plain, write_palette_at_pixel_pass).fatal);
        const Outcome run = convert_here(with_palette);
        ASSERT_FALSE(run.fatal) << run.err;
        // The messages show that the palette was read, not computed: a reading phase comes first,
        // and no phase for building a palette stands between the histogram and the pixel pass.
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
  // The row is black, black, white, black, then (5, 0, 0) twice. The last color is at squared
  // distance 25 from both black and (10, 0, 0), so it tests ties.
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
    // The palette is named without its extension, so the run has to append .gpl to find p.gpl.
    // This works as long as the temporary directory's path holds no dot. The second palette has
    // three colors for a table of four, and the last entry stays black.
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

// The nearest entry by a full search: of equally near ones the first.
const ColorRecord& nearest_by_scan(const std::vector<ColorRecord>& palette, int r, int g, int b) {
  // The palette must not be empty. The result refers to an element of it and is valid as long as
  // the vector is unchanged.
  const ColorRecord* best = &palette[0];
  int best_d = -1;
  for (const ColorRecord& e : palette) {
    const int d =
        (e.red - r) * (e.red - r) + (e.green - g) * (e.green - g) + (e.blue - b) * (e.blue - b);
    // The strict comparison keeps the earlier of two equally near entries; with <= the last one
    // would win. A negative best_d means that nothing has been compared yet.
    if (best_d < 0 || d < best_d) {
      best = &e;
      best_d = d;
    }
  }
  return *best;
}

// Every pixel's index as a plain reading of the rules gives it: the nearest
// entry; without diffusion a pixel of the color of the entry last chosen
// (entry 0 before the first) takes that entry; with it, 3/8 of each
// pixel's error goes right, 3/8 down, 2/8 down-right, and a pixel takes its
// carried error shifted right by 3.
std::vector<std::uint8_t> expected_indices(const testsupport::Image& image,
                                           const std::vector<ColorRecord>& palette, bool diffuse) {
  std::vector<std::uint8_t> indices;
  // The palette must have an entry with index 0, since the result of the search is used unchecked.
  // The palettes passed in have each index below their size exactly once.
  ColorRecord cache = *std::find_if(palette.begin(), palette.end(),
                                    [](const ColorRecord& e) { return e.index == 0; });
  const std::size_t w = image.width;
  std::vector<std::array<int, 3>> here(w + 1), below(w + 1);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const testsupport::Pixel& p = image.at(x, y);
      std::array<int, 3> c = {p.r, p.g, p.b};
      if (!diffuse) {
        // The comparison is with the cached entry's color, not with the previous pixel's. An entry
        // that came from a search is the first of its color, so taking it again agrees with a new
        // search. Just the initial entry 0 can differ, when an earlier line repeats its color.
        if (c[0] != cache.red || c[1] != cache.green || c[2] != cache.blue)
          cache = nearest_by_scan(palette, c[0], c[1], c[2]);
        indices.push_back(cache.index);
        continue;
      }
      // The shift rounds down, also below zero: a carried -1 turns 100 into 99, while a carried 7
      // leaves it at 100. A division would round -1 to 0.
      for (std::size_t k = 0; k < 3; ++k) c[k] = std::clamp(c[k] + (here[x][k] >> 3), 0, 255);
      const ColorRecord& m = nearest_by_scan(palette, c[0], c[1], c[2]);
      indices.push_back(m.index);
      // The error is measured from the clamped value, so whatever the clamp cut off is not passed
      // on.
      const std::array<int, 3> d = {c[0] - m.red, c[1] - m.green, c[2] - m.blue};
      for (std::size_t k = 0; k < 3; ++k) {
        // Errors are kept in eighths: a difference of 10 adds 30 below, 30 to the right and 20
        // below-right, together 80 = 8 * 10. In the last column the right and below-right shares
        // are dropped, not moved elsewhere.
        below[x][k] += 3 * d[k];
        if (x + 1 < w) {
          here[x + 1][k] += 3 * d[k];
          below[x + 1][k] += 2 * d[k];
        }
      }
    }
    // What was collected for the row below becomes the current row. The other buffer then holds
    // errors already used and must be cleared, or they would be added again two rows further down.
    here.swap(below);
    std::fill(below.begin(), below.end(), std::array<int, 3>{});
  }
  return indices;
}

// Palettes no median cut makes: colors repeated, indices in any order, a
// crowded corner of color space. Every pixel gets the entry a full search
// gives, and the table holds the file's colors.
TEST(PaletteFileConversion, AnyPaletteMapsEveryPixelToItsNearestEntry) {
  SKIP_WITHOUT_GIFLIB();
  testsupport::TempDir dir;
  const testsupport::Image image = testsupport::make_image(48, 32, 21);
  testsupport::write_raw(dir / "in.raw", image);
  // The fixed seed keeps failures repeatable with one toolchain. The standard leaves open how
  // std::shuffle uses the generator and in which order arguments are evaluated, so palettes may
  // differ between toolchains. The test does not depend on them, because its expectations are
  // computed from the palette at hand.
  std::mt19937 random(5);
  for (const int size : {1, 2, 3, 17, 100, 255, 256}) {
    std::vector<ColorRecord> palette;
    std::vector<int> places(static_cast<std::size_t>(size));
    for (int k = 0; k < size; ++k) places[static_cast<std::size_t>(k)] = k;
    // Shuffling the numbers 0 to size - 1 gives each index exactly once, as the reader demands of
    // index names.
    std::shuffle(places.begin(), places.end(), random);
    for (int k = 0; k < size; ++k) {
      const int crowd = k % 3 == 0 ? 32 : 256;  // a third of the colors near black
      ColorRecord e(places[static_cast<std::size_t>(k)], static_cast<int>(random() % 256) % crowd,
                    static_cast<int>(random() % 256) % crowd,
                    static_cast<int>(random() % 256) % crowd);
      // The first such k is 4, so there are already entries to choose from and the modulo below
      // never has a zero divisor.
      if (k % 5 == 4) {  // the color of an earlier entry
        const ColorRecord& twin = palette[random() % palette.size()];
        // The entry keeps its own index, since taking over the twin's would make a repeat. The
        // twin is copied before the push_back below, which may move the elements and leave the
        // reference dangling.
        e = ColorRecord(e.index, twin.red, twin.green, twin.blue);
      }
      palette.push_back(e);
    }
    // The color count is the smallest power of two, at least 2, that holds the palette: 1 gives 2,
    // 3 gives 4, 17 gives 32, 100 gives 128.
    int n = 2;
    while (n < size) n *= 2;
    ASSERT_TRUE(write_to(dir / "p.gpl", "any", palette));
    for (const bool diffuse : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (diffuse ? " colors -d" : " colors"));
      std::vector<std::string> args = {gifcheck::count_arg(n), "-p" + (dir / "p.gpl").string(),
                                       "-i" + (dir / "in.raw").string(),
                                       "-o" + (dir / "out.gif").string()};
      if (diffuse) args.emplace_back("-d");
      const Outcome run = convert_here(args);
      ASSERT_FALSE(run.fatal) << run.err;
      const gifcheck::DecodedGif gif =
          gifcheck::decode_gif(testsupport::read_file(dir / "out.gif"));
      ASSERT_TRUE(gif.ok) << gif.error;
      // The entries start out black, so those from size up to n stay black, as the GIF's table
      // must have them. Entries are placed by index, not by their position in the file.
      std::vector<gifcheck::Rgb> table(static_cast<std::size_t>(n));
      for (const ColorRecord& e : palette) table[e.index] = {e.red, e.green, e.blue};
      EXPECT_EQ(gif.table, table);
      EXPECT_EQ(gif.indices, expected_indices(image, palette, diffuse));
    }
  }
}

}  // namespace
