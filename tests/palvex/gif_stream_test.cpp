// The GIF87a stream of whole conversions: exact bytes of the smallest file,
// the layout for every color count, and the counts a GIF cannot hold.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gif_check.h"
#include "support/program_dir.h"
#include "support/raw.h"

namespace {

using gifcheck::Bytes;
using testsupport::describe;

class GifWriter : public testing::Test {
 protected:
  std::string input(const testsupport::Image& image, const std::string& name = "in.raw") {
    testsupport::write_raw(dir / name, image);
    return (dir / name).string();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  testsupport::ProgramDir dir{PALVEX_BIN};
};

TEST_F(GifWriter, OneWhitePixelIsThe35ByteFile) {
  // Palette of one color, white, at index 0; the second table entry stays black.
  input(testsupport::solid_image(1, 1, {255, 255, 255}), "pic.raw");
  const auto r = dir.run({"-2", "pic"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, gifcheck::kProgress);

  const Bytes expected = {'G',  'I',  'F',  '8',  '7',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                          0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  const Bytes gif = testsupport::read_file(dir / "pic.gif");
  EXPECT_EQ(gif, expected);

  SKIP_WITHOUT_GIFLIB();
  const auto d = gifcheck::decode_gif(gif);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.table, (std::vector<gifcheck::Rgb>{{255, 255, 255}, {0, 0, 0}}));
  EXPECT_EQ(d.indices, (std::vector<std::uint8_t>{0}));
}

TEST_F(GifWriter, LayoutForEveryColorCount) {
  struct Case {
    int colors;
    int bits;
    std::uint8_t packed;
    int min_code_size;
  };
  const Case cases[] = {{2, 1, 0x80, 2},  {4, 2, 0x91, 2},  {8, 3, 0xA2, 3},   {16, 4, 0xB3, 4},
                        {32, 5, 0xC4, 5}, {64, 6, 0xD5, 6}, {128, 7, 0xE6, 7}, {256, 8, 0xF7, 8}};
  // Width and height above 255, so both bytes of each count; a smooth image
  // with a little noise keeps the runs quick.
  testsupport::Image image = testsupport::make_image(300, 257, 11);
  for (std::size_t y = 0; y < 257; ++y)
    for (std::size_t x = 0; x < 300; ++x) {
      testsupport::Pixel& p = image.at(x, y);
      p = {static_cast<std::uint8_t>(x * 255 / 299 ^ (p.r & 3)),
           static_cast<std::uint8_t>(y ^ (p.g & 3)), static_cast<std::uint8_t>((x + y) / 3)};
    }
  const std::string in = input(image);
  for (const Case& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.colors));
    const std::string out = path("out" + std::to_string(c.colors) + ".gif");
    const auto r = dir.run({gifcheck::count_arg(c.colors), "-i" + in, "-o" + out});
    ASSERT_EQ(r.status, 0) << describe(r);
    const Bytes g = testsupport::read_file(out);
    const std::size_t table = 3u << c.bits;
    const std::size_t desc = 13 + table;
    ASSERT_GT(g.size(), desc + 12);
    if (c.colors == 256) {
      EXPECT_EQ(desc, 781u);  // image descriptor at 781, code size at 791, data from 792
    }
    EXPECT_EQ(Bytes(g.begin(), g.begin() + 13),
              (Bytes{'G', 'I', 'F', '8', '7', 'a', 0x2C, 0x01, 0x01, 0x01, c.packed, 0, 0}));
    EXPECT_EQ(Bytes(g.begin() + static_cast<std::ptrdiff_t>(desc),
                    g.begin() + static_cast<std::ptrdiff_t>(desc + 11)),
              (Bytes{0x2C, 0, 0, 0, 0, 0x2C, 0x01, 0x01, 0x01, 0x00,
                     static_cast<std::uint8_t>(c.min_code_size)}));
    const gifcheck::SubBlocks blocks = gifcheck::read_sub_blocks(g, desc + 11);
    ASSERT_TRUE(blocks.terminated);
    EXPECT_EQ(blocks.end + 1, g.size()) << "only the trailer follows the terminator";
    EXPECT_EQ(g.back(), 0x3B);
    for (std::size_t i = 0; i + 1 < blocks.sizes.size(); ++i) ASSERT_EQ(blocks.sizes[i], 254u);
    const gifcheck::CodeStream s = gifcheck::decode_codes(c.min_code_size, blocks.data);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.pixels.size(), 300u * 257u);

    if (!gifcheck::kHaveGiflib) continue;
    const auto d = gifcheck::decode_gif(g);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.screen_width, 300);
    EXPECT_EQ(d.screen_height, 257);
    EXPECT_EQ(d.color_resolution, c.bits);
    EXPECT_EQ(d.table_bits, c.bits);
    EXPECT_EQ(d.table.size(), static_cast<std::size_t>(c.colors));
    EXPECT_EQ(d.image_count, 1);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.top, 0);
    EXPECT_FALSE(d.interlaced);
    EXPECT_FALSE(d.local_table);
    ASSERT_EQ(d.indices.size(), s.pixels.size());
    for (std::size_t i = 0; i < d.indices.size(); ++i) ASSERT_EQ(d.indices[i], s.pixels[i]) << i;
  }
}

// With -p too: the count is the writer's to refuse, not the palette's (of
// three colors here, more than the count). The refusal comes once the output
// is begun, and an existing one stays as it was, with nothing left beside it.
TEST_F(GifWriter, ColorCountsZeroAndOneLeaveAnExistingOutputAsItWas) {
  const std::string in = input(testsupport::make_image(8, 8, 3));
  const std::string palette = path("three.gpl");
  testsupport::write_file(palette, std::string_view("GIMP Palette\n1 2 3\n4 5 6\n7 8 9\n"));
  const std::string with_palette = "Reading palette...\nHistogramming...\nWriting GIF file...\n";
  const std::string out = path("old.gif");
  testsupport::write_file(out, std::string_view("an older file"));
  testsupport::backdate(out);
  const testsupport::FileSnapshot before = testsupport::snapshot(out);
  for (const std::string count : {"-0", "-1"})
    for (const bool use_palette : {false, true}) {
      SCOPED_TRACE(count + (use_palette ? " -p" : ""));
      std::vector<std::string> args = {count, "-i" + in, "-o" + out};
      if (use_palette) args.push_back("-p" + palette);
      const auto r = dir.run(args);
      EXPECT_EQ(r.status, 2) << describe(r);
      EXPECT_EQ(r.err, (use_palette ? with_palette : gifcheck::kProgress) +
                           "Number of colors must be a power of 2.\n");
      EXPECT_EQ(testsupport::snapshot(out), before);
      EXPECT_EQ(testsupport::folder_names(dir.path()),
                (std::set<std::string>{"in.raw", "old.gif", "three.gpl"}));
    }
}

// Write faults of the whole program (a full device, file-size limits, an
// output that cannot be created) are in the robustness suite (PalvexFaults),
// the encoder's own in tests/gif.

}  // namespace
