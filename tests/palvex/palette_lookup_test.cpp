// Where the palette meets the lookup (palette_lookup.h): the run's lookup is made over the
// stored palette, from the box averages or from a palette file's entries, and its tables get
// what the pixel pass's buffers leave of the memory for answers.
#include "palette_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapping/pixel_pass.h"
#include "quantize/box_averages.h"
#include "quantize/box_sums.h"
#include "quantize/histogram.h"
#include "quantize/median_cut.h"
#include "quantize/palette_store.h"
#include "support/files.h"
#include "support/raw.h"

namespace {

using palvex::ColorLookup;
using palvex::ColorRecord;

class PaletteLookup : public testing::Test {
 protected:
  void SetUp() override { palvex::reset_representatives(); }
  void TearDown() override {
    palvex::release_lookup();
    palvex::set_answer_memory(ColorLookup::kTableBudget);
    palvex::reset_representatives();
  }
};

TEST_F(PaletteLookup, TheLookupIsMadeOverTheStoredPalette) {
  // From the box averages: two colors far apart, a box each, the darker at index 0.
  const std::vector<std::uint8_t> red = {250, 10, 250}, green = {240, 20, 240},
                                  blue = {230, 30, 230};
  {
    palvex::Histogram hist;
    for (std::size_t k = 0; k < red.size(); ++k)
      hist.increment(red[k] >> 3u, green[k] >> 3u, blue[k] >> 3u);
    palvex::set_box_list(palvex::median_cut(hist, 256));
  }
  palvex::build_cell_box_map();
  palvex::accumulate(0, red.data(), green.data(), blue.data(), 3);
  ColorLookup* averages = palvex::FindAverages();
  ASSERT_NE(averages, nullptr);
  EXPECT_EQ(averages->palette(), palvex::palette());
  ASSERT_EQ(averages->palette_size(), 2);
  ASSERT_EQ(palvex::palette_size(), 2u);
  EXPECT_EQ(&averages->nearest(ColorRecord(0, 5, 5, 5)), &palvex::palette()[1]);
  EXPECT_EQ(averages->nearest(ColorRecord(0, 5, 5, 5)).index, 0);
  EXPECT_EQ(&averages->nearest(ColorRecord(0, 200, 200, 200)), &palvex::palette()[0]);

  // From a palette file's entries, in their order: the store holds them, and the lookup
  // searches them in that order, ties to the earlier.
  const std::vector<ColorRecord> entries = {{2, 0, 0, 90}, {0, 90, 0, 0}, {1, 0, 90, 0}};
  ColorLookup* file = palvex::install_palette(entries);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->palette(), palvex::palette());
  ASSERT_EQ(file->palette_size(), 3);
  for (std::size_t p = 0; p < entries.size(); ++p) {
    EXPECT_EQ(palvex::palette()[p].index, entries[p].index) << p;
    EXPECT_TRUE(palvex::palette()[p].matches(entries[p])) << p;
  }
  EXPECT_EQ(file->nearest(ColorRecord(0, 45, 0, 45)).index, 2);  // as near to index 0
  EXPECT_EQ(file->nearest(ColorRecord(0, 80, 10, 0)).index, 0);
  EXPECT_EQ(palvex::darkest_entry().index, 0);
}

// Two entries that split every cell of blue 120..127 at blue 123.5: each such cell met has two
// candidates and wants a table, until the store is spent; the cells met after that search
// their lists.
TEST_F(PaletteLookup, TablesGetWhatThePixelPassLeavesOfTheAnswerMemory) {
  testsupport::TempDir dir;
  const std::string name = (dir / "in.raw").string();
  testsupport::write_raw(name, testsupport::make_image(40, 8, 3));
  for (const int dither : {0, 1}) {
    SCOPED_TRACE(dither != 0 ? "with diffusion" : "without");
    const palvex::RawImage image(name, static_cast<std::int16_t>(dither));
    const std::size_t buffers = palvex::pixel_pass_bytes(image);
    const std::size_t table = palvex::AnswerTables::kTableBytes;
    struct Case {
      std::size_t memory;
      std::size_t tables;  // of the five cells met
    };
    for (const Case c :
         {Case{0, 0}, Case{buffers, 0}, Case{buffers + table - 1, 0},
          Case{buffers + 2 * table + table / 2, 2}, Case{ColorLookup::kTableBudget, 5}}) {
      SCOPED_TRACE("answer memory " + std::to_string(c.memory));
      palvex::set_answer_memory(c.memory);
      palvex::plan_lookup(image);
      ColorLookup* lookup = palvex::install_palette({{1, 0, 0, 247}, {0, 0, 0, 0}});
      for (int k = 0; k < 5; ++k) lookup->nearest(ColorRecord(0, 8 * k, 0, 120));
      const ColorLookup::View v = lookup->view();
      EXPECT_EQ(v.tables, c.tables);
      EXPECT_EQ(v.listed, 5 - c.tables);
      palvex::release_lookup();
    }
  }
}

}  // namespace
