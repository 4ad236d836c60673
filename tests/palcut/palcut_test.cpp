// Drives the built palcut program over small generated .RAW images and
// statistics files, with palvex's own palettes as the reference.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/man_page.h"
#include "support/process.h"
#include "support/program_dir.h"
#include "support/raw.h"
#include "support/sanitizers.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// One cell of a statistics file, as the manual page lays it out.
struct Cell {
  std::uint32_t index = 0;
  std::uint64_t count = 0, red = 0, green = 0, blue = 0;
};

std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) != 0 ? (crc >> 1u) ^ 0xEDB88320u : crc >> 1u;
  }
  return ~crc;
}

void put(Bytes& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// Magic, version, cell count, the cells, then the CRC-32 of all of that.
Bytes stats_bytes(const std::vector<Cell>& cells, std::uint32_t version = 1) {
  Bytes out = {'P', 'A', 'L', 'C', 'U', 'T', 'S', 'T'};
  put(out, version, 4);
  put(out, cells.size(), 4);
  for (const Cell& c : cells) {
    put(out, c.index, 4);
    for (const std::uint64_t v : {c.count, c.red, c.green, c.blue}) put(out, v, 8);
  }
  put(out, crc32(out), 4);
  return out;
}

// The occupied cells of some images, in increasing cell order.
std::vector<Cell> cells_of(const std::vector<Image>& images) {
  std::map<std::uint32_t, Cell> cells;
  for (const Image& image : images)
    for (const Pixel& p : image.pixels) {
      const std::uint32_t index =
          static_cast<std::uint32_t>((p.r >> 3) << 10 | (p.g >> 3) << 5 | (p.b >> 3));
      Cell& c = cells[index];
      c.index = index;
      ++c.count;
      c.red += p.r;
      c.green += p.g;
      c.blue += p.b;
    }
  std::vector<Cell> out;
  for (const auto& [index, cell] : cells) out.push_back(cell);
  return out;
}

// Random pixels with fewer colors in the upper half of each channel, so the
// boxes differ in size.
Image skewed_image(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  Image image = make_image(width, height, seed);
  for (Pixel& p : image.pixels) {
    p.r = static_cast<std::uint8_t>(p.r >= 128 ? p.r & 0xC7 : p.r);
    p.g = static_cast<std::uint8_t>(p.g / 2 + p.r / 4);
    p.b = static_cast<std::uint8_t>(p.b & 0xF3);
  }
  return image;
}

// The images one above the other, as one taller image.
Image stacked(const std::vector<Image>& images) {
  Image out{images.at(0).width, 0, {}};
  for (const Image& image : images) {
    out.height = static_cast<std::uint16_t>(out.height + image.height);
    out.pixels.insert(out.pixels.end(), image.pixels.begin(), image.pixels.end());
  }
  return out;
}

struct Entry {
  int index, red, green, blue;
  bool operator==(const Entry&) const = default;
};

// The entry lines "R G B<tab>index K" of a palette file, in file order.
std::vector<Entry> entries_of(const std::string& text) {
  std::vector<Entry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Entry e{};
    char name[8] = {};
    if (std::sscanf(line.c_str(), "%d %d %d\t%5s %d", &e.red, &e.green, &e.blue, name, &e.index) ==
            5 &&
        std::string(name) == "index")
      entries.push_back(e);
  }
  return entries;
}

// a, the number, then b. Built by appending: GCC 12 warns falsely (-Wrestrict)
// about "literal" + std::string.
std::string join(const char* a, std::uint64_t number, const char* b = "") {
  std::string out = a;
  out += std::to_string(number);
  out += b;
  return out;
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class Palcut : public ::testing::Test {
 protected:
  testsupport::ProgramDir dir{PALCUT_BIN};

  // Runs palcut in the temporary directory, so tests name files relative to it.
  RunResult palcut(const Args& args, RunOptions options = {}) const {
    options.cwd = dir.path();
    return dir.run(args, options);
  }

  // palcut that must succeed silently.
  void must_palcut(const Args& args) const {
    const RunResult r = palcut(args);
    ASSERT_TRUE(r.status == 0 && r.out.empty() && r.err.empty()) << describe(r);
  }

  // The GIF color table palvex writes for `raw` at N colors: N entries.
  Bytes palvex_table(const std::string& raw, int n) const {
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r =
        run({PALVEX_BIN, join("-", static_cast<std::uint64_t>(n)), "-i" + raw, "-oreference.gif"},
            options);
    EXPECT_EQ(r.status, 0) << describe(r);
    const Bytes gif = read_file(dir / "reference.gif");
    fs::remove(dir / "reference.gif");
    return Bytes(gif.begin() + 13, gif.begin() + 13 + 3 * std::ptrdiff_t{n});
  }

  // Checks a palette file against palvex's color table: every index below
  // the entry count once, its color the table's; the table zero beyond.
  void expect_palette_is_palvexs(const std::string& gpl, const std::string& raw, int n) const {
    const std::string text = text_of(read_file(dir / gpl));
    EXPECT_TRUE(text.starts_with("GIMP Palette\nName: " + fs::path(gpl).stem().string() + "\n"))
        << text;
    const std::vector<Entry> entries = entries_of(text);
    const Bytes table = palvex_table(raw, n);
    ASSERT_GE(entries.size(), 1u);
    ASSERT_LE(entries.size(), static_cast<std::size_t>(n));
    std::set<int> seen;
    for (const Entry& e : entries) {
      ASSERT_TRUE(e.index >= 0 && static_cast<std::size_t>(e.index) < entries.size()) << e.index;
      EXPECT_TRUE(seen.insert(e.index).second) << "index " << e.index << " twice";
      const std::size_t k = 3 * static_cast<std::size_t>(e.index);
      EXPECT_EQ((Entry{e.index, table[k], table[k + 1], table[k + 2]}), e) << "N=" << n;
    }
    for (std::size_t k = 3 * entries.size(); k < table.size(); ++k) EXPECT_EQ(table[k], 0) << k;
  }

  // Every name in the directory.
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      all.insert(entry.path().filename().string());
    return all;
  }
};

TEST(Crc32, IsTheCommonOne) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
}

// The whole file, byte for byte, is the documented layout of the image's
// occupied cells: an independent count is the reference.
TEST_F(Palcut, StatisticsHoldEveryOccupiedCellInTheDocumentedLayout) {
  const Image image = skewed_image(37, 11, 3);
  write_raw(dir / "x.raw", image);
  must_palcut({"-s", "-ox.stats", "x.raw"});
  EXPECT_EQ(read_file(dir / "x.stats"), stats_bytes(cells_of({image})));
  // Records after the last scanline are not read, as palvex does not read them.
  write_raw(dir / "longer.raw", image, RawOptions().extra_records(2));
  must_palcut({"-s", "-olonger.stats", "longer.raw"});
  EXPECT_EQ(read_file(dir / "longer.stats"), read_file(dir / "x.stats"));

  // A file of many blocks, read back: the check value runs across them.
  const Image many = make_image(256, 96, 4);
  write_raw(dir / "many.raw", many);
  must_palcut({"-s", "-omany.stats", "many.raw"});
  const Bytes many_stats = stats_bytes(cells_of({many}));
  ASSERT_GT(many_stats.size(), 3u * 65536);
  EXPECT_EQ(read_file(dir / "many.stats"), many_stats);
  must_palcut({"-s", "-oagain.stats", "many.stats"});
  EXPECT_EQ(read_file(dir / "again.stats"), many_stats);

  // A statistics file of no cells adds nothing; -N plays no part in statistics.
  write_file(dir / "empty.stats", stats_bytes({}));
  must_palcut({"-4", "-s", "-ox4.stats", "x.raw", "empty.stats"});
  EXPECT_EQ(read_file(dir / "x4.stats"), read_file(dir / "x.stats"));
}

TEST_F(Palcut, PaletteIsTheOnePalvexComputesForEveryN) {
  write_raw(dir / "x.raw", skewed_image(64, 48, 7));
  // Three colors: fewer entries than N.
  Image three = solid_image(6, 2, {10, 20, 30});
  three.at(1, 0) = {200, 100, 0};
  three.at(4, 1) = {255, 255, 255};
  write_raw(dir / "three.raw", three);
  for (int n = 2; n <= 256; n *= 2) {
    must_palcut({join("-", static_cast<std::uint64_t>(n)), "-o", "p.gpl", "x.raw"});
    expect_palette_is_palvexs("p.gpl", "x.raw", n);
    must_palcut({join("-", static_cast<std::uint64_t>(n)), "-o", "q.gpl", "three.raw"});
    expect_palette_is_palvexs("q.gpl", "three.raw", n);
    EXPECT_EQ(entries_of(text_of(read_file(dir / "q.gpl"))).size(), n == 2 ? 2u : 3u);
  }
  // 256 is the default.
  must_palcut({"-odefault.gpl", "x.raw"});
  must_palcut({"-256", "-odefault.gpl", "-256", "-o", "explicit.gpl", "x.raw"});
  EXPECT_EQ(entries_of(text_of(read_file(dir / "default.gpl"))),
            entries_of(text_of(read_file(dir / "explicit.gpl"))));
}

// Exact both ways: palvex with palcut's palette writes palvex's own GIF, and
// with -r on both sides the refined palette's.
TEST_F(Palcut, PalvexWithThePaletteWritesTheGifPalvexWritesAlone) {
  write_raw(dir / "x.raw", skewed_image(61, 37, 11));
  write_raw(dir / "y.raw", make_image(30, 20, 12));
  RunOptions options;
  options.cwd = dir.path();
  auto palvex = [&](Args args) {
    args.insert(args.begin(), PALVEX_BIN);
    const RunResult r = run(args, options);
    EXPECT_EQ(r.status, 0) << describe(r);
  };
  for (const char* image : {"x", "y"})
    for (int n = 2; n <= 256; n *= 2)
      for (const bool dither : {false, true})
        for (const char* refine : {"", "-r", "-r3"}) {
          const std::string count = join("-", static_cast<std::uint64_t>(n));
          Args cut = {count, "-op.gpl", std::string(image) + ".raw"};
          Args shared = {count, "-pp.gpl", "-oshared.gif", image},
               own = {count, "-oown.gif", image};
          if (*refine != '\0') {
            cut.push_back(refine);
            own.push_back(refine);
          }
          if (dither) {
            shared.push_back("-d");
            own.push_back("-d");
          }
          must_palcut(cut);
          palvex(shared);
          palvex(own);
          EXPECT_EQ(read_file(dir / "shared.gif"), read_file(dir / "own.gif"))
              << image << " -" << n << (dither ? " -d " : " ") << refine;
        }
}

TEST_F(Palcut, FramesGiveThePaletteOfTheirStackedImage) {
  const std::vector<Image> frames = {skewed_image(23, 5, 1), make_image(23, 9, 2),
                                     skewed_image(23, 1, 3)};
  Args inputs;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    inputs.push_back(join("f", k, ".raw"));
    write_raw(dir / inputs.back(), frames[k]);
  }
  write_raw(dir / "stacked.raw", stacked(frames));
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  for (const int n : {2, 16, 256}) {
    Args by_frames = {join("-", static_cast<std::uint64_t>(n)), "-oa/p.gpl"};
    by_frames.insert(by_frames.end(), inputs.begin(), inputs.end());
    must_palcut(by_frames);
    must_palcut({join("-", static_cast<std::uint64_t>(n)), "-ob/p.gpl", "stacked.raw"});
    EXPECT_EQ(read_file(dir / "a/p.gpl"), read_file(dir / "b/p.gpl")) << n;
    expect_palette_is_palvexs("a/p.gpl", "stacked.raw", n);
    // Refined, too: the frames' cells are the stacked image's.
    by_frames.push_back("-r");
    must_palcut(by_frames);
    must_palcut({join("-", static_cast<std::uint64_t>(n)), "-r", "-ob/p.gpl", "stacked.raw"});
    EXPECT_EQ(read_file(dir / "a/p.gpl"), read_file(dir / "b/p.gpl")) << n << " -r";
  }
}

// Statistics summed in any order and grouping, of images and of other
// statistics files, give the same bytes, and so the same palette.
TEST_F(Palcut, OrderAndGroupingDoNotChangeTheResult) {
  for (std::uint32_t k = 0; k < 4; ++k)
    write_raw(dir / (join("f", k, ".raw")),
              k % 2 == 0 ? skewed_image(19, 7, k) : make_image(19, 3, k));
  must_palcut({"-s", "-oall.stats", "f0.raw", "f1.raw", "f2.raw", "f3.raw"});
  must_palcut({"-64", "-oall.gpl", "f0.raw", "f1.raw", "f2.raw", "f3.raw"});
  const Bytes palette = read_file(dir / "all.gpl");
  must_palcut({"-64", "-r", "-oall.gpl", "f0.raw", "f1.raw", "f2.raw", "f3.raw"});
  const Bytes refined = read_file(dir / "all.gpl");
  const Bytes all = read_file(dir / "all.stats");

  must_palcut({"-s", "-oa.stats", "f0.raw", "f1.raw"});
  must_palcut({"-s", "-ob.stats", "f3.raw", "f2.raw"});
  must_palcut({"-s", "-o3.stats", "f3.raw"});
  must_palcut({"-s", "-o20.stats", "f2.raw", "f0.raw"});
  // A statistics file of statistics files, and one summed into itself.
  must_palcut({"-s", "-oab.stats", "b.stats", "a.stats"});
  must_palcut({"-s", "-oacc.stats", "3.stats"});
  must_palcut({"-s", "-oacc.stats", "acc.stats", "f1.raw", "20.stats"});
  const std::vector<Args> groupings = {
      {"f3.raw", "f2.raw", "f1.raw", "f0.raw"},
      {"a.stats", "b.stats"},
      {"b.stats", "a.stats"},
      {"3.stats", "f1.raw", "20.stats"},
      {"f1.raw", "20.stats", "3.stats"},
      {"ab.stats"},
      {"acc.stats"},
  };
  for (const Args& inputs : groupings) {
    std::string what;
    for (const std::string& name : inputs) what += name + " ";
    Args stats = {"-s", "-ogrouped.stats"}, cut = {"-64", "-oall.gpl"};
    stats.insert(stats.end(), inputs.begin(), inputs.end());
    cut.insert(cut.end(), inputs.begin(), inputs.end());
    must_palcut(stats);
    EXPECT_EQ(read_file(dir / "grouped.stats"), all) << what;
    must_palcut(cut);
    EXPECT_EQ(read_file(dir / "all.gpl"), palette) << what;
    cut.insert(cut.begin(), "-r");
    must_palcut(cut);
    EXPECT_EQ(read_file(dir / "all.gpl"), refined) << what << "-r";
  }
}

// The largest count and sums in all: 2^55 pixels of white, in one cell.
TEST_F(Palcut, CountsUpTo2To55PixelsInAll) {
  const std::uint64_t half = std::uint64_t{1} << 54u;
  const Cell white{32767, half, 255 * half, 255 * half, 255 * half};
  write_file(dir / "half.stats", stats_bytes({white}));
  must_palcut({"-s", "-ofull.stats", "half.stats", "half.stats"});
  Cell doubled = white;
  doubled.count *= 2;
  doubled.red = doubled.green = doubled.blue = 255 * doubled.count;
  EXPECT_EQ(read_file(dir / "full.stats"), stats_bytes({doubled}));
  must_palcut({"-ofull.gpl", "full.stats"});
  EXPECT_EQ(entries_of(text_of(read_file(dir / "full.gpl"))),
            (std::vector<Entry>{{0, 255, 255, 255}}));
}

// Every fault of an input: a message naming it, no output, an existing one
// left untouched, no temporary left behind.
TEST_F(Palcut, BadInputsEndTheRunWithNoOutput) {
  const Image image = skewed_image(16, 6, 5);
  write_raw(dir / "x.raw", image);
  const std::vector<Cell> cells = cells_of({image});
  ASSERT_GE(cells.size(), 3u);
  ASSERT_GT(cells.back().index >> 10u, 0u) << "the last cell's red sum can be too small";
  const Bytes valid = stats_bytes(cells);

  auto with = [&](auto change) {
    std::vector<Cell> c = cells;
    change(c);
    return stats_bytes(c);
  };
  auto cut = [&](std::size_t size) {
    return Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
  };
  auto flip = [&](std::size_t at) {
    Bytes b = valid;
    b[at] ^= 0x10;
    return b;
  };
  Bytes no_height = valid;  // "PA" wide, 0 high: a complete image of no pixels
  no_height[2] = no_height[3] = 0;
  Bytes longer = valid;
  longer.push_back(0);
  Bytes claims_many = stats_bytes({});
  claims_many[12] = 0x40;  // 40000 cells (0x9C40), and its own check value
  claims_many[13] = 0x9C;
  claims_many.resize(claims_many.size() - 4);
  put(claims_many, crc32(claims_many), 4);
  const std::uint64_t half = std::uint64_t{1} << 54u;
  write_file(dir / "half.stats", stats_bytes({{0, half, 0, 0, 0}}));

  const std::string bad = "s.stats: bad statistics file: ";
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"cut in the header", cut(12), bad + "cut short\n"},
      {"cut in a cell", cut(valid.size() - 10), bad + "cut short\n"},
      {"check value cut", cut(valid.size() - 2), bad + "cut short\n"},
      {"more cells claimed than there are", claims_many, bad + "more than 32768 cells\n"},
      {"other magic: read as an image", flip(3), "s.stats: Bad input file.\n"},
      {"magic's bytes 2 and 3 zeroed: an image of height 0", no_height,
       "s.stats: the image has no pixels\n"},
      {"version 2", stats_bytes(cells, 2), bad + "version 2, not 1\n"},
      {"a count changed", flip(16 + 36 + 5), bad + "check value does not match\n"},
      {"check value changed", flip(valid.size() - 1), bad + "check value does not match\n"},
      {"a byte after the end", longer, bad + "bytes after its end\n"},
      {"cells out of order", with([](auto& c) { std::swap(c[0], c[1]); }),
       bad + join("cell ", cells[0].index, " out of order\n")},
      {"a cell twice", with([](auto& c) { c[2] = c[1]; }),
       bad + join("cell ", cells[1].index, " out of order\n")},
      {"a cell past the last", with([](auto& c) { c.back().index = 32768; }),
       bad + "cell 32768 out of order\n"},
      {"a count of 0", with([](auto& c) { c[1].count = 0; }),
       bad + join("cell ", cells[1].index, " holds sums its count cannot give\n")},
      {"a sum beyond the cell's colors", with([](auto& c) { c[2].blue += 8 * c[2].count; }),
       bad + join("cell ", cells[2].index, " holds sums its count cannot give\n")},
      {"a sum below them", with([](auto& c) { c.back().red = 0; }),
       bad + join("cell ", cells.back().index, " holds sums its count cannot give\n")},
  };
  write_file(dir / "out", "left alone");
  const FileSnapshot before = snapshot(dir / "out");
  auto expect_refused = [&](const Args& args, const std::string& message, int status,
                            const std::string& what) {
    for (const char* mode : {"-s", "-16"}) {
      Args full = {mode, "-oout"};
      full.insert(full.end(), args.begin(), args.end());
      const RunResult r = palcut(full);
      EXPECT_EQ(r.status, status) << what << ' ' << mode << ": " << describe(r);
      EXPECT_EQ(r.err, message) << what << ' ' << mode;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(snapshot(dir / "out"), before) << what;
    }
  };
  for (const auto& c : cases) {
    write_file(dir / "s.stats", c.file);
    // Also after a good input and before another: nothing is written.
    expect_refused({"x.raw", "s.stats", "x.raw"}, c.message, 1, c.what);
  }
  fs::remove(dir / "s.stats");

  // Two files of 2^54 pixels fill the count; a third passes it.
  expect_refused({"half.stats", "half.stats", "half.stats"},
                 "half.stats: more than 2^55 pixels in all the inputs\n", 1, "2^55 passed");

  // Images, checked record by record as palvex checks them.
  const struct {
    const char* what;
    RawOptions options;
    std::string message;
    int status;
  } images[] = {
      {"misnumbered", RawOptions().number(3, 4), "r.raw: Bad input file.\n", 1},
      {"a record missing", RawOptions().drop(5), "r.raw: Bad input file.\n", 1},
      {"the last record cut short", RawOptions().cut_last(1), "r.raw: Bad input file.\n", 1},
      {"a short header", RawOptions().truncate(3), "r.raw: Bad input file.\n", 1},
      // Complete, yet nothing to count: refused, not taken as adding nothing.
      {"height 0", RawOptions().header(16, 0), "r.raw: the image has no pixels\n", 1},
  };
  for (const auto& c : images) {
    write_raw(dir / "r.raw", image, c.options);
    expect_refused({"x.raw", "r.raw"}, c.message, c.status, c.what);
  }
  fs::remove(dir / "r.raw");
  fs::create_directory(dir / "folder");
  expect_refused({"x.raw", "missing.raw"}, "Could not open missing.raw\n", 1, "missing");
  expect_refused({"folder", "x.raw"}, "Could not open folder\n", 1, "a folder");
  fs::remove(dir / "folder");

  // A palette needs pixels; statistics of no cells hold none.
  write_file(dir / "empty.stats", stats_bytes({}));
  const RunResult r = palcut({"-oout", "empty.stats", "empty.stats"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "The inputs hold no pixels to make a palette of\n");
  EXPECT_EQ(snapshot(dir / "out"), before);
  fs::remove(dir / "empty.stats");
  EXPECT_EQ(names(), (std::set<std::string>{"half.stats", "out", "x.raw"}));
}

// An image's first eight bytes are read before its kind is known, and its
// records begin with those after the header: of an image of no width, two
// whole records of two bytes. They are checked as every other record is,
// before the image is refused for having no pixels.
TEST_F(Palcut, RecordsReadToTellTheKindAreCheckedToo) {
  const Image none = solid_image(0, 3, {});
  write_raw(dir / "none.raw", none);
  const RunResult whole = palcut({"-s", "-onone.stats", "none.raw"});
  EXPECT_EQ(whole.status, 1) << describe(whole);
  EXPECT_EQ(whole.err, "none.raw: the image has no pixels\n");
  EXPECT_FALSE(file_exists(dir / "none.stats"));
  const Image one = solid_image(1, 2, {1, 2, 3});
  const struct {
    const char* what;
    Image image;
    RawOptions options;
  } cases[] = {
      {"no width, the first record misnumbered", none, RawOptions().number(0, 1)},
      {"no width, the second record misnumbered", none, RawOptions().number(1, 0)},
      {"no width, the third record missing", none, RawOptions().drop(2)},
      {"the file ends in the first record", one, RawOptions().truncate(7)},
  };
  for (const auto& c : cases) {
    write_raw(dir / "r.raw", c.image, c.options);
    const RunResult r = palcut({"-s", "-oout.stats", "r.raw"});
    EXPECT_EQ(r.status, 1) << c.what << ": " << describe(r);
    EXPECT_EQ(r.err, "r.raw: Bad input file.\n") << c.what;
    EXPECT_FALSE(file_exists(dir / "out.stats")) << c.what;
  }
}

// An input that is a pipe, as from a shell's process substitution, is read
// from the one descriptor opened on it: the bytes read to tell its kind are
// not lost, and nothing opens it again, which would wait for a writer that
// has gone. The image is more than a pipe holds and more than one read of
// records.
TEST_F(Palcut, InputsThatArePipesAreReadOnce) {
  std::signal(SIGPIPE, SIG_IGN);  // a palcut that stops reading fails the test, not ends it
  write_raw(dir / "x.raw", make_image(300, 300, 13));
  must_palcut({"-s", "-ox.stats", "x.raw"});
  fs::create_directory(dir / "from_file");  // the palette's name is its file's
  must_palcut({"-16", "-ofrom_file/out.gpl", "x.raw"});
  const struct {
    const char* what;
    std::string fed;
    const char* mode;
    std::string expected;
  } cases[] = {
      {"an image, for statistics", "x.raw", "-s", "x.stats"},
      {"a statistics file, for statistics", "x.stats", "-s", "x.stats"},
      {"an image, for a palette", "x.raw", "-16", "from_file/out.gpl"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "in.fifo");
    Fifo fifo(dir / "in.fifo");
    bool fed = false;
    std::thread feeder(
        [&] { fed = fifo.wait_for_reader() && fifo.send_and_close(read_file(dir / c.fed)); });
    RunOptions options;
    options.timeout = std::chrono::seconds(15);
    const std::string output = "out" + fs::path(c.expected).extension().string();
    const RunResult r = palcut({c.mode, "-o" + output, "in.fifo"}, options);
    feeder.join();
    EXPECT_TRUE(fed) << c.what;
    ASSERT_TRUE(r.status == 0 && r.err.empty()) << c.what << ": " << describe(r);
    EXPECT_EQ(read_file(dir / output), read_file(dir / c.expected)) << c.what;
  }
}

TEST_F(Palcut, OutputThatCannotBeWrittenLeavesNothing) {
  write_raw(dir / "x.raw", make_image(40, 20, 9));
  write_file(dir / "out.stats", "left alone");
  const FileSnapshot before = snapshot(dir / "out.stats");
  RunOptions small;
  small.limits = {{RLIMIT_FSIZE, 1000}};
  RunResult r = palcut({"-s", "-oout.stats", "x.raw"}, small);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "Error writing out.stats\n");
  EXPECT_EQ(snapshot(dir / "out.stats"), before);

  r = palcut({"-o", "no/such/folder.gpl", "x.raw"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "Could not create output file no/such/folder.gpl\n");
  EXPECT_EQ(names(), (std::set<std::string>{"out.stats", "x.raw"}));

  // A new output gets the mode of any new file; a replaced one keeps its own.
  must_palcut({"-onew.gpl", "x.raw"});
  EXPECT_EQ(fs::status(dir / "new.gpl").permissions() & fs::perms::all,
            fs::status(dir / "x.raw").permissions() & fs::perms::all);
  fs::permissions(dir / "new.gpl", fs::perms::owner_read | fs::perms::owner_write);
  must_palcut({"-onew.gpl", "x.raw"});
  EXPECT_EQ(fs::status(dir / "new.gpl").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// An output that is a symbolic link is written through it: the file the
// chain of links ends in is replaced (or created) beside itself, and the
// links stay. A failed run leaves that file as it was and no temporary.
TEST_F(Palcut, OutputThroughASymbolicLinkKeepsTheLink) {
  write_raw(dir / "x.raw", make_image(40, 20, 9));
  const Bytes expected = stats_bytes(cells_of({make_image(40, 20, 9)}));
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / "real.stats", "older");
  fs::create_symlink("sub/link.stats", dir / "out.stats");  // out -> sub/link -> sub/real
  fs::create_symlink("real.stats", dir / "sub" / "link.stats");
  fs::create_symlink("sub/new.stats", dir / "dangling.stats");

  must_palcut({"-s", "-oout.stats", "x.raw"});
  must_palcut({"-s", "-odangling.stats", "x.raw"});
  for (const char* link : {"out.stats", "sub/link.stats", "dangling.stats"})
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
  EXPECT_EQ(read_file(dir / "sub" / "real.stats"), expected);
  EXPECT_EQ(read_file(dir / "sub" / "new.stats"), expected);

  write_file(dir / "sub" / "real.stats", "left alone");
  const FileSnapshot before = snapshot(dir / "sub" / "real.stats");
  RunOptions small;
  small.limits = {{RLIMIT_FSIZE, 1000}};
  const RunResult r = palcut({"-s", "-oout.stats", "x.raw"}, small);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "Error writing out.stats\n");
  EXPECT_EQ(snapshot(dir / "sub" / "real.stats"), before);
  EXPECT_TRUE(fs::is_symlink(dir / "out.stats"));

  // A loop of links names no file to write: refused, the links kept.
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const RunResult looped = palcut({"-s", "-oloop1", "x.raw"});
  EXPECT_EQ(looped.status, 1) << describe(looped);
  EXPECT_EQ(looped.err, "Could not create output file loop1\n");
  EXPECT_TRUE(fs::is_symlink(dir / "loop1") && fs::is_symlink(dir / "loop2"));
  EXPECT_EQ(names(), (std::set<std::string>{"dangling.stats", "loop1", "loop2", "out.stats", "sub",
                                            "x.raw"}));
  std::set<std::string> in_sub;
  for (const auto& entry : fs::directory_iterator(dir / "sub"))
    in_sub.insert(entry.path().filename().string());
  EXPECT_EQ(in_sub, (std::set<std::string>{"link.stats", "new.stats", "real.stats"}));
}

// An output that is no regular file (here a FIFO; /dev/stdout or /dev/null
// alike) is written straight into, never replaced by a file. The test holds
// the read end open, so palcut's open does not wait, and the statistics fit
// in the pipe's buffer.
TEST_F(Palcut, OutputThatIsAFifoIsWrittenInto) {
  const Image image = make_image(20, 10, 9);
  write_raw(dir / "x.raw", image);
  const fs::path fifo = dir / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const RunResult r = palcut({"-s", "-oout.fifo", "x.raw"});
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(r.status, 0) << describe(r);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(received, text_of(stats_bytes(cells_of({image}))));
  EXPECT_EQ(names(), (std::set<std::string>{"out.fifo", "x.raw"}));
}

TEST_F(Palcut, CommandLine) {
  write_raw(dir / "-x.raw", make_image(4, 4, 1));
  const std::string usage =
      "Usage: palcut [-N] [-r[K]] [-s] -oNAME input...\n"
      "\t-N specifies a palette of at most N colors (power of 2 from 2 to 256, default 256)\n"
      "\t-r[K] refines the palette over the inputs' cells, at most K times (default 20)\n"
      "\t-s writes the summed statistics of the inputs instead of a palette\n"
      "\t-oNAME or -o NAME names the output file\n"
      "\tinput is a .RAW image or a statistics file written by palcut -s\n\n";
  const struct {
    Args args;
    std::string message;
    int status;
  } cases[] = {
      {{}, usage, 2},
      {{"-3", "-oout", "--", "-x.raw"}, "Color count must be power of 2 for GIF format.\n", 3},
      {{"-512", "-oout", "--", "-x.raw"}, "Color count out of range: 512\n", 2},
      {{"-1", "-oout", "--", "-x.raw"}, "Color count out of range: 1\n", 2},
      {{"-0", "-oout", "--", "-x.raw"}, "Color count out of range: 0\n", 2},
      {{"-d", "-oout", "--", "-x.raw"}, "Bad command-line option d\n", 2},
      {{"-sx", "-oout", "--", "-x.raw"}, "Bad command-line option sx\n", 2},
      {{"-r0", "-oout", "--", "-x.raw"}, "Refinement iterations out of range: 0\n", 2},
      {{"-r1001", "-oout", "--", "-x.raw"}, "Refinement iterations out of range: 1001\n", 2},
      {{"-r5x", "-oout", "--", "-x.raw"}, "Bad command-line option r5x\n", 2},
      {{"-r", "-s", "-oout", "--", "-x.raw"},
       "-r refines a palette; it does not go with -s, which writes statistics\n",
       2},
      {{"-", "-oout"}, "Bad command-line option \n", 2},
      {{"--", "-x.raw"}, "No output file specified\n", 2},
      {{"--", "-x.raw", "-o"}, "No output file specified\n", 2},
      {{"-oout"}, "No input file specified\n", 2},
      {{"-oout", "-x.raw"}, "Bad command-line option x.raw\n", 2},
  };
  for (const auto& c : cases) {
    const RunResult r = palcut(c.args);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir / "out"));
  }
  // After --, every argument is an input, even one that begins with '-'.
  must_palcut({"-s", "-o", "a.stats", "--", "-x.raw"});
  EXPECT_EQ(read_file(dir / "a.stats"), stats_bytes(cells_of({make_image(4, 4, 1)})));
  must_palcut({"-s", "-oa.stats", "./-x.raw"});
  EXPECT_EQ(read_file(dir / "a.stats"), stats_bytes(cells_of({make_image(4, 4, 1)})));
}

// --help and --version among the options, whatever the others are: the text alone on standard
// output, status 0, nothing written; after -- or as the name after a lone -o they are names.
// The usage names every option the manual page lists, whose version is the program's.
TEST_F(Palcut, HelpAndVersion) {
  const std::vector<std::string> options = man_page_options(MAN_PAGE);
  ASSERT_GE(options.size(), 7u) << "the page's options were not found";
  EXPECT_EQ(man_page_version(MAN_PAGE), PALVEX_VERSION);
  write_raw(dir / "x.raw", make_image(4, 4, 1));
  const std::string version = std::string("palcut ") + PALVEX_VERSION + "\n";
  const struct {
    Args args;
    bool help;  // else the version
  } cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"-x", "--help", "-oout"}, true},
      {{"-s", "-oout", "x.raw", "--version", "--help"}, false},
  };
  for (const auto& c : cases) {
    const RunResult r = palcut(c.args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    if (c.help)
      EXPECT_EQ(help_faults(r.out, "palcut", options), "");
    else
      EXPECT_EQ(r.out, version);
  }
  EXPECT_EQ(names(), std::set<std::string>{"x.raw"});
  const RunResult named = palcut({"-oout", "--", "--help"});
  EXPECT_EQ(named.status, 1) << describe(named);
  EXPECT_EQ(named.err, "Could not open --help\n");
  must_palcut({"-s", "-o", "--version", "x.raw"});
  EXPECT_EQ(read_file(dir / "--version"), stats_bytes(cells_of({make_image(4, 4, 1)})));
}

// Peak resident size of one palcut run in KiB, measured by a small helper
// process; -1 when the run did not end with status 0.
long peak_rss_kib(const fs::path& cwd, Args args) {
  args.insert(args.begin(), {RSS_PROBE_BIN, PALCUT_BIN});
  RunOptions options;
  options.cwd = cwd;
  const RunResult r = run(args, options);
  int status = -1;
  long kib = -1;
  if (r.status != 0 || std::sscanf(r.out.c_str(), "%d %ld", &status, &kib) != 2 || status != 0)
    return -1;
  return kib;
}

// Memory stays flat whatever the number and size of the inputs: one image
// against one 64 times as tall, one statistics file against 400 copies.
TEST_F(Palcut, PeakMemoryDoesNotGrowWithTheInputs) {
#ifdef UNDER_ASAN
  GTEST_SKIP() << "resident size under a sanitizer measures the sanitizer";
#endif
  const Image rows = make_image(1024, 64, 8);
  write_raw(dir / "short.raw", rows);
  {
    // The same rows again and again, numbered on.
    Image tall = rows;
    tall.height = 4096;
    tall.pixels.clear();
    for (int k = 0; k < 64; ++k)
      tall.pixels.insert(tall.pixels.end(), rows.pixels.begin(), rows.pixels.end());
    write_raw(dir / "tall.raw", tall);
  }
  must_palcut({"-s", "-oone.stats", "short.raw"});
  Args many = {"-oall.stats", "-s"};
  for (int k = 0; k < 400; ++k) many.push_back("one.stats");
  const struct {
    const char* what;
    Args small, large;
  } cases[] = {
      {"-s, taller image", {"-s", "-oa.stats", "short.raw"}, {"-s", "-oa.stats", "tall.raw"}},
      {"-s, more statistics files", {"-s", "-oa.stats", "one.stats"}, many},
      {"palette, taller image", {"-oa.gpl", "short.raw"}, {"-oa.gpl", "tall.raw"}},
  };
  for (const auto& c : cases) {
    const long small = peak_rss_kib(dir.path(), c.small);
    const long large = peak_rss_kib(dir.path(), c.large);
    ASSERT_GT(small, 0) << c.what;
    ASSERT_GT(large, 0) << c.what;
    std::printf("peak RSS %s: %ld KiB against %ld KiB\n", c.what, large, small);
    EXPECT_LE(std::labs(large - small), 512) << c.what;
  }
}

}  // namespace
