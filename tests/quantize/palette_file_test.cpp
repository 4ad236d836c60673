// Palette files: the name rule, the writer's layout, and the strict reader's entries and
// messages. Conversions with a palette file are in tests/palvex.
#include "quantize/palette_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fatal_capture.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using palvex::ColorRecord;

// Reads a palette file inside run_fatal, so that a refusal by the reader fails this test with the
// captured message. The entries are assigned only when the reader returns; after a refusal the
// result is empty and the SameEntries check in the caller fails as well.
std::vector<ColorRecord> read_back(const fs::path& path, int max_entries) {
  std::vector<ColorRecord> entries;
  const testsupport::Outcome outcome = testsupport::run_fatal(
      [&] { entries = palvex::read_palette_file(path.string(), max_entries); });
  EXPECT_FALSE(outcome.fatal) << outcome.err;
  return entries;
}

// Compares position by position, so the order of the entries counts as well as their content. The
// index is checked beside matches(), and the first entry that differs is the one described.
testing::AssertionResult SameEntries(const std::vector<ColorRecord>& got,
                                     const std::vector<ColorRecord>& want) {
  // Has to come before the loop, which reads want[p] for each position of got.
  if (got.size() != want.size())
    return testing::AssertionFailure() << got.size() << " entries, not " << want.size();
  // The int{} conversions in the message make the stream print numbers even where a field is of a
  // character-sized type.
  for (std::size_t p = 0; p < got.size(); ++p)
    if (got[p].index != want[p].index || !got[p].matches(want[p]))
      return testing::AssertionFailure()
             << "entry " << p << " is index " << int{got[p].index} << " " << int{got[p].red} << " "
             << int{got[p].green} << " " << int{got[p].blue} << ", not index " << int{want[p].index}
             << " " << int{want[p].red} << " " << int{want[p].green} << " " << int{want[p].blue};
  return testing::AssertionSuccess();
}

// Writes the entries in the order given and replaces what the file held, so a test can use one
// path for several palettes. False means that the file could not be opened, written or closed.
bool write_to(const fs::path& path, const std::string& name,
              const std::vector<ColorRecord>& entries) {
  // Binary mode keeps each line break as the writer gave it, which the byte-for-byte layout check
  // relies on.
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = palvex::write_palette_file(out, name, entries.data(), entries.size());
  // Buffered text may reach the file only at the close, so a failed close counts as a failed
  // write. fclose stands on the left of && so that the file is closed even when ok is false.
  return std::fclose(out) == 0 && ok;
}

// A dot anywhere in the name is enough to leave it alone, even one in the directory part: "../seq"
// stays without an extension.
TEST(PaletteFileName, GplIsAppendedWhenTheNameHoldsNoDot) {
  EXPECT_EQ(palvex::palette_file_name("seq"), "seq.gpl");
  EXPECT_EQ(palvex::palette_file_name(""), ".gpl");
  EXPECT_EQ(palvex::palette_file_name("seq.pal"), "seq.pal");
  EXPECT_EQ(palvex::palette_file_name("../seq"), "../seq");
}

// Pins the file byte for byte: a line break in the name becomes a space, each channel is padded to
// three places, and a tab sets off the index. The color lines follow the order of the array, here
// 2, 1, 0, and are not sorted by index.
TEST(PaletteFileWriter, GimpLayoutInSearchOrder) {
  testsupport::TempDir dir;
  // As FindAverages leaves a palette: from the highest index down to 0.
  const std::vector<ColorRecord> palette = {{2, 255, 128, 7}, {1, 10, 200, 30}, {0, 0, 0, 0}};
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
  // On Linux /dev/full can be opened, but writes to it fail as on a full disk.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  const std::vector<ColorRecord> palette = {{0, 1, 2, 3}};
  // One color makes so short a text that it fits in a usual stdio buffer. The writer itself has to
  // return false here, before the fclose below, so it must push the text out and check the result
  // before it returns.
  EXPECT_FALSE(palvex::write_palette_file(full, "x", palette.data(), palette.size()));
  std::fclose(full);
}

// Whatever order and indices the writer is given come back from the reader.
TEST(PaletteFileRoundTrip, WriterThenReaderGivesTheSameEntries) {
  testsupport::TempDir dir;
  std::vector<ColorRecord> descending, shuffled;
  // Both palettes use each index from 0 to 255 exactly once, as the reader refuses a repeated
  // index. For the shuffled one this holds because 37 is odd, so p * 37 + 11 modulo 256 takes no
  // value twice: p = 0, 1, 7 give 11, 48, 14.
  for (int p = 0; p < 256; ++p) {
    descending.emplace_back(255 - p, p, (p * 7) & 0xFF, 255 - p);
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
    // The limit is inclusive: a palette with exactly max_entries colors is still accepted, down to
    // one color with a limit of 1.
    EXPECT_TRUE(SameEntries(read_back(dir / "p.gpl", static_cast<int>(palette.size())), palette));
  }
}

// Files as people and other programs write them.
TEST(PaletteFileReader, HandWrittenPalettesAreTakenInFileOrder) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    // In the order of the color lines. The index is the one named only if every color line has an
    // index name; otherwise it is the line's place among the colors, counted from 0. So "index 1",
    // "index 2", "index 0" give the indices 1, 2, 0, while one unnamed line among them would give
    // 0, 1, 2.
    std::vector<ColorRecord> entries;
  };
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
      // Only "index K", K digits, is an index name; these are free text, beside an index name
      // or not, and a palette whose names are not all index names is taken in file order.
      {"names that begin with \"index\"",
       "GIMP Palette\n0 0 0\tindex finger\n1 1 1\tindex 3a\n2 2 2\tindex 1.5\n"
       "3 3 3\tindex 0 black\n4 4 4\tindex\n5 5 5\tindex -0\n",
       {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}, {5, 5, 5, 5}}},
      {"index names on some lines only",
       "GIMP Palette\n1 2 3\tindex 1\n# x\n4 5 6\n7 8 9\tindex 0\n",
       {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 7, 8, 9}}},
      {"index names but one, which begins with \"index\"",
       "GIMP Palette\n1 2 3\tindex 1\n4 5 6\tindex finger\n",
       {{0, 1, 2, 3}, {1, 4, 5, 6}}},
      {"index names that would repeat or lie beyond, among free text",
       "GIMP Palette\n1 2 3\tindex 7\n4 5 6\tindex 7\n7 8 9 Blue\n",
       {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 7, 8, 9}}},
      {"Name: and Columns: again before the first color",
       "GIMP Palette\nName: a\nColumns: 4\nName: b\nColumns: 0\n1 2 3\n",
       {{0, 1, 2, 3}}},
      {"index names in any order",
       "GIMP Palette\n9 9 9 index 1\n8 8 8\tindex  2 \n7 7 7\tindex 0\n",
       {{1, 9, 9, 9}, {2, 8, 8, 8}, {0, 7, 7, 7}}},
      {"a line of 4096 characters",
       "GIMP Palette\n# " + std::string(4094, 'x') + "\n0 0 0\n",
       {{0, 0, 0, 0}}},
      // The limit is on the line, not on its line break.
      {"a line of 4096 characters and CR LF",
       "GIMP Palette\r\n# " + std::string(4094, 'x') + "\r\n0 0 0\r\n",
       {{0, 0, 0, 0}}},
      {"a last line of 4096 characters and a CR",
       "GIMP Palette\n0 0 0 " + std::string(4090, 'x') + "\r",
       {{0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir / "p.gpl", c.text);
    EXPECT_TRUE(SameEntries(read_back(dir / "p.gpl", 256), c.entries));
  }
}

// Color lines that all hold the same color, as equal colors are no fault. When named, they carry
// the indices 0 to count - 1, each once, so that the number of lines is the only thing a limit can
// object to.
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
    // The reader's limit for this case: 2 refuses the third color and 0 the first, while 1024 does
    // not lift the bound of 256.
    int max_entries;
    std::string message;  // after "Bad palette file P, "
  };
  // Index names are judged against the number of colors in the whole file: "index 2" on the second
  // of two colors is refused, though a third color would have made room for it. The text with a
  // zero byte is built with its length, 6 + 4 = 10, because a plain literal would end at that
  // byte. Of the characters ending a line only one CR is left out of the length, so 2 + 4094
  // characters and two CRs count as 4097.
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
      {header + "# " + std::string(4095, 'x') + "\r\n0 0 0\n", 256,
       "line 2: longer than 4096 characters"},
      {header + "# " + std::string(4094, 'x') + "\r\r\n0 0 0\n", 256,
       "line 2: longer than 4096 characters"},
      {header + "0 0 0\n " + std::string(4096, 'x') + "\r", 256,
       "line 3: longer than 4096 characters"},
      {header + " Name: indented\n0 0 0\n", 256, "line 2: three numbers from 0 to 255 expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testsupport::write_file(path, c.text);
    // The entries are dropped, since only the way the run ends matters here.
    const testsupport::Outcome outcome =
        testsupport::run_fatal([&] { palvex::read_palette_file(path, c.max_entries); });
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.status, 1);
    // Compares the whole captured text, so a second message or a missing line break fails too.
    EXPECT_EQ(outcome.err, "Bad palette file " + path + ", " + c.message + "\n");
  }
}

TEST(PaletteFileReader, AFileThatCannotBeReadIsNamed) {
  testsupport::TempDir dir;
  // Nothing is ever written under this name, so the open itself fails.
  const std::string missing = (dir / "missing.gpl").string();
  const testsupport::Outcome absent =
      testsupport::run_fatal([&] { palvex::read_palette_file(missing, 256); });
  EXPECT_TRUE(absent.fatal);
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "Could not open palette file " + missing + "\n");

  // A directory opens but cannot be read: refused like a missing file.
  const std::string directory = dir.path().string();
  // The message has to be the one for a file that cannot be opened. Taking the failed read for an
  // end of file would make the directory look like an empty palette, which is reported as a bad
  // first line instead.
  const testsupport::Outcome folder =
      testsupport::run_fatal([&] { palvex::read_palette_file(directory, 256); });
  EXPECT_TRUE(folder.fatal);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Could not open palette file " + directory + "\n");
}

}  // namespace
