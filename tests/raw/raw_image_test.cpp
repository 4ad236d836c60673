// RawImage and ReadImage in-process: the header's sizes, the order in which
// scanlines reach the callback, and a record that no longer arrives whole.
#include "raw/raw_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fatal_capture.h"
#include "support/files.h"
#include "support/raw.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

// One call of the callback, with copies of its planes.
struct Scanline {
  unsigned y;
  Bytes red, green, blue;
  unsigned width;
  bool operator==(const Scanline&) const = default;
};
std::vector<Scanline> seen;

void record_scanline(std::uint16_t y, const std::uint8_t* red, const std::uint8_t* green,
                     const std::uint8_t* blue, std::uint16_t width) {
  seen.push_back(
      {y, Bytes(red, red + width), Bytes(green, green + width), Bytes(blue, blue + width), width});
}

// The scanline the callback should get for row y of the image.
Scanline expected_row(const testsupport::Image& image, unsigned y) {
  Scanline s{y, {}, {}, {}, image.width};
  for (std::size_t x = 0; x < image.width; ++x) {
    s.red.push_back(image.at(x, y).r);
    s.green.push_back(image.at(x, y).g);
    s.blue.push_back(image.at(x, y).b);
  }
  return s;
}

class RawImageTest : public testing::Test {
 protected:
  void SetUp() override { seen.clear(); }

  // ReadImage over the image; the status of a fatal end, 0 when it returned.
  int read_image(palvex::RawImage& image) {
    const testsupport::Outcome outcome =
        testsupport::run_fatal([&] { palvex::ReadImage(image, record_scanline); });
    err = outcome.err;
    return outcome.fatal ? outcome.status : 0;
  }

  testsupport::TempDir dir;
  std::string err;
};

TEST_F(RawImageTest, HeaderHoldsUnsigned16BitSizes) {
  struct Case {
    Bytes header;
    unsigned width, height;
    std::size_t record_size;
  };
  const std::vector<Case> cases = {
      {{0x40, 0x01, 0xC8, 0x00}, 320, 200, 962},
      {{0x01, 0x00, 0x01, 0x00}, 1, 1, 5},
      {{0x00, 0x80, 0x00, 0x80}, 32768, 32768, 98306},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 65535, 65535, 196607},
  };
  const std::string name = (dir / "h.raw").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    testsupport::write_file(name, c.header);
    const palvex::RawImage image(name, 1);
    EXPECT_EQ(image.name, name);
    EXPECT_EQ(image.dither, 1);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.record_size(), c.record_size);
  }
}

TEST_F(RawImageTest, ScanlinesArriveFromZeroWhateverTheRecordNumbers) {
  const testsupport::Image image = testsupport::make_image(5, 4, 21);
  const std::string name = (dir / "in.raw").string();
  testsupport::write_raw(name, image,
                         testsupport::RawOptions()
                             .number(0, 9)
                             .number(1, 9)
                             .number(2, 65535)
                             .number(3, 1)
                             .extra_records(2));
  palvex::RawImage raw(name, 0);
  ASSERT_EQ(read_image(raw), 0) << err;
  EXPECT_EQ(err, "");
  std::vector<Scanline> expected;
  for (unsigned y = 0; y < 4; ++y) expected.push_back(expected_row(image, y));
  EXPECT_EQ(seen, expected) << "every row once, in file order, and nothing of the extra records";
}

// The file changed since the header was read: a record that is not whole ends
// the run, and the callback never sees a buffer the read did not fill.
TEST_F(RawImageTest, RecordThatDoesNotArriveWholeEndsTheRun) {
  const testsupport::Image image = testsupport::make_image(6, 4, 22);
  const std::size_t record = testsupport::raw_record_size(6);
  struct Case {
    const char* what;
    testsupport::RawOptions shape;
    bool removed;
    unsigned whole;  // records the callback gets
  };
  const std::vector<Case> cases = {
      {"last record one byte short", testsupport::RawOptions().cut_last(1), false, 3},
      {"last record only its number", testsupport::RawOptions().cut_last(record - 2), false, 3},
      {"last record missing", testsupport::RawOptions().drop(3), false, 3},
      {"second record cut", testsupport::RawOptions().truncate(4 + record + record / 2), false, 1},
      {"header only", testsupport::RawOptions().truncate(4), false, 0},
      {"header cut", testsupport::RawOptions().truncate(2), false, 0},
      {"file removed", {}, true, 0},
  };
  const std::string name = (dir / "in.raw").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    testsupport::write_raw(name, image);
    palvex::RawImage raw(name, 0);
    if (c.removed)
      fs::remove(name);
    else
      testsupport::write_raw(name, image, c.shape);
    EXPECT_EQ(read_image(raw), 2);
    EXPECT_EQ(err, "Error reading file.\n");
    std::vector<Scanline> expected;
    for (unsigned y = 0; y < c.whole; ++y) expected.push_back(expected_row(image, y));
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
