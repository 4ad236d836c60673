// Building .RAW image files for tests, and reading one back: a 4-byte header
// (width, height as little-endian uint16) and one record per scanline
// (little-endian uint16 record number, then the red, green and blue planes of
// width bytes each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Pixel&) const = default;
};

// A true-colour image held row-major in memory.
struct Image {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<Pixel> pixels;  // width * height entries

  Pixel& at(std::size_t x, std::size_t y) { return pixels[y * width + x]; }
  const Pixel& at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

// Image of the given size with pseudo-random pixels; the same seed gives the same image everywhere.
Image make_image(std::uint16_t width, std::uint16_t height, std::uint32_t seed = 1);

// Image of the given size filled with one colour.
Image solid_image(std::uint16_t width, std::uint16_t height, Pixel colour);

// How write_raw/raw_bytes deviate from a complete, well-formed file. Setters chain:
//   RawOptions().run(10, 40).number(12, 99).cut_last(3)
struct RawOptions {
  std::size_t first = 0;            // first scanline written
  std::optional<std::size_t> last;  // one past the last scanline written (height if unset)
  std::map<std::size_t, std::uint16_t>
      numbers;                    // scanline y carries this record number instead of y
  std::set<std::size_t> dropped;  // scanlines left out
  std::size_t extra = 0;  // records appended after the image, numbered height, height+1, ...
  std::optional<std::uint16_t> header_width;   // header width instead of the image's
  std::optional<std::uint16_t> header_height;  // header height instead of the image's
  std::size_t cut_last_by = 0;  // bytes removed from the end of the last record written
  std::optional<std::size_t>
      truncate_to;  // whole file cut to this many bytes (0..3: a short header)

  RawOptions& run(std::size_t first_y, std::size_t end_y) {
    first = first_y;
    last = end_y;
    return *this;
  }
  RawOptions& number(std::size_t y, std::uint16_t n) {
    numbers[y] = n;
    return *this;
  }
  RawOptions& drop(std::size_t y) {
    dropped.insert(y);
    return *this;
  }
  RawOptions& extra_records(std::size_t count) {
    extra = count;
    return *this;
  }
  RawOptions& header(std::uint16_t w, std::uint16_t h) {
    header_width = w;
    header_height = h;
    return *this;
  }
  RawOptions& cut_last(std::size_t bytes) {
    cut_last_by = bytes;
    return *this;
  }
  RawOptions& truncate(std::size_t bytes) {
    truncate_to = bytes;
    return *this;
  }
};

// Size in bytes of one scanline record: 3 * width + 2.
std::size_t raw_record_size(std::uint16_t width);

// The 4-byte header.
Bytes raw_header(std::uint16_t width, std::uint16_t height);

// The record of scanline y of the image, carrying record number `number`.
Bytes raw_record(const Image& image, std::size_t y, std::uint16_t number);

// The record of scanline y carrying its own number y.
Bytes raw_record(const Image& image, std::size_t y);

// The whole file for the image, shaped by the options.
Bytes raw_bytes(const Image& image, const RawOptions& options = {});

// Writes raw_bytes(image, options) to path, replacing any file there.
void write_raw(const std::filesystem::path& path, const Image& image,
               const RawOptions& options = {});

// Record numbers of the whole records of a .RAW file's bytes (the width read from its header).
std::vector<std::uint16_t> raw_record_numbers(const Bytes& file);

// The image a .RAW file's bytes hold: the header's size and the planes of the first `height`
// records, whatever their numbers. Throws std::invalid_argument when the bytes are too few.
Image read_raw(const Bytes& file);

// Appends b to a.
void append(Bytes& a, const Bytes& b);

}  // namespace testsupport
