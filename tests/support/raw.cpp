// Building and reading back .RAW image files for tests.
#include "support/raw.h"

#include <stdexcept>

#include "support/files.h"

namespace testsupport {

namespace {

// Turns images into .RAW bytes and back. raw_bytes joins a header, the chosen scanlines from
// raw_record and any extra records, then shortens the finished bytes, so each deviation in the
// options can be combined with the others. The two readers step through the file by
// raw_record_size, the same size the writer uses. Values go out low byte first and keep just their
// low 16 bits, so a record number of 65536 is written as 0.
void put16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// A small integer hash (lowbias32) so pixels look unrelated to their neighbours.
std::uint32_t mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

std::uint8_t byte_of(std::uint32_t v, unsigned shift) {
  return static_cast<std::uint8_t>((v >> shift) & 0xFF);
}

}  // namespace

Image make_image(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
  Image image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // x stays below 65536, so each position has its own number: (1, 0) gives 1 and (0, 1) gives
      // 65536. The image size plays no part, so a larger image of the same seed has the same
      // pixels where the two overlap.
      const std::uint32_t v = mix(seed * 0x9E3779B9U ^ mix(y * 65536U + x));
      image.pixels.push_back({byte_of(v, 0), byte_of(v, 8), byte_of(v, 16)});
    }
  return image;
}

Image solid_image(std::uint16_t width, std::uint16_t height, Pixel colour) {
  return Image{width, height, std::vector<Pixel>(std::size_t{width} * height, colour)};
}

// At least 2 even for width 0, so read_raw can divide by it and the loop in raw_record_numbers
// advances.
std::size_t raw_record_size(std::uint16_t width) { return 3 * std::size_t{width} + 2; }

Bytes raw_header(std::uint16_t width, std::uint16_t height) {
  Bytes out;
  put16(out, width);
  put16(out, height);
  return out;
}

Bytes raw_record(const Image& image, std::size_t y, std::uint16_t number) {
  if (y >= image.height) throw std::out_of_range("raw_record: scanline outside the image");
  Bytes out;
  out.reserve(raw_record_size(image.width));
  put16(out, number);
  for (std::size_t x = 0; x < image.width; ++x) out.push_back(image.at(x, y).r);
  for (std::size_t x = 0; x < image.width; ++x) out.push_back(image.at(x, y).g);
  for (std::size_t x = 0; x < image.width; ++x) out.push_back(image.at(x, y).b);
  return out;
}

Bytes raw_record(const Image& image, std::size_t y) {
  return raw_record(image, y, static_cast<std::uint16_t>(y));
}

Bytes raw_bytes(const Image& image, const RawOptions& options) {
  // An overridden width or height changes the header alone; the records keep the image's real
  // width.
  Bytes out = raw_header(options.header_width.value_or(image.width),
                         options.header_height.value_or(image.height));
  const std::size_t end = options.last.value_or(image.height);
  if (options.first > end || end > image.height)
    throw std::out_of_range("raw_bytes: run outside the image");
  for (std::size_t y = options.first; y < end; ++y) {
    // Later scanlines keep their numbers: dropping 1 from 0, 1, 2 leaves records 0 and 2.
    if (options.dropped.count(y) != 0) continue;
    const auto renumbered = options.numbers.find(y);
    const std::uint16_t number =
        renumbered != options.numbers.end() ? renumbered->second : static_cast<std::uint16_t>(y);
    append(out, raw_record(image, y, number));
  }
  for (std::size_t k = 0; k < options.extra; ++k) {
    // Content unlike any scanline of the image, so a copied extra record shows.
    put16(out, image.height + k);
    for (std::size_t i = 0; i < 3 * std::size_t{image.width}; ++i)
      out.push_back(static_cast<std::uint8_t>((i * 7 + k * 13 + 0x5A) & 0xFF));
  }
  if (options.cut_last_by > 0) {
    // The 4 header bytes are always present, so the subtraction cannot wrap. Width 4 and height 2
    // give 4 + 2 * 14 = 32 bytes, of which at most 28 can be cut.
    if (options.cut_last_by > out.size() - 4)
      throw std::out_of_range("raw_bytes: cut longer than the records");
    out.resize(out.size() - options.cut_last_by);
  }
  // Applied after the cut and able only to shorten; unlike the cut, it may reach into the header.
  if (options.truncate_to && *options.truncate_to < out.size()) out.resize(*options.truncate_to);
  return out;
}

void write_raw(const std::filesystem::path& path, const Image& image, const RawOptions& options) {
  write_file(path, raw_bytes(image, options));
}

std::vector<std::uint16_t> raw_record_numbers(const Bytes& file) {
  std::vector<std::uint16_t> numbers;
  if (file.size() < 4) return numbers;
  const auto width = static_cast<std::uint16_t>(file[0] | file[1] << 8);
  const std::size_t size = raw_record_size(width);
  // `at` never passes the end, because a step is taken only when a whole record remains, so the
  // unsigned difference cannot wrap. A partial record at the end is left out: 27 bytes at width 4
  // hold one record and 9 spare bytes.
  for (std::size_t at = 4; file.size() - at >= size; at += size)
    numbers.push_back(static_cast<std::uint16_t>(file[at] | file[at + 1] << 8));
  return numbers;
}

Image read_raw(const Bytes& file) {
  if (file.size() < 4) throw std::invalid_argument("no .RAW header");
  Image image;
  image.width = static_cast<std::uint16_t>(file[0] | file[1] << 8);
  image.height = static_cast<std::uint16_t>(file[2] | file[3] << 8);
  const std::size_t size = raw_record_size(image.width);
  // The division counts whole records, so a cut last record is not counted, while surplus records
  // are accepted and ignored.
  if ((file.size() - 4) / size < image.height)
    throw std::invalid_argument("fewer records than the header's height");
  image.pixels.reserve(std::size_t{image.width} * image.height);
  const std::size_t w = image.width;
  for (std::size_t y = 0; y < image.height; ++y) {
    // Skips the header, the earlier records and this record's number. At width 4, scanline 1 has
    // its planes at 4 + 14 + 2 = 20: red from 20, green from 24, blue from 28.
    const std::uint8_t* planes = file.data() + 4 + y * size + 2;
    for (std::size_t x = 0; x < w; ++x)
      image.pixels.push_back({planes[x], planes[w + x], planes[2 * w + x]});
  }
  return image;
}

void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace testsupport
