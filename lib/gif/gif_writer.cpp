// The GIF writer: header, color table, image descriptor, then the LZW data of
// the pixel pass's indices, the terminator and the trailer.
#include "gif/gif_writer.h"

#include <algorithm>

#include "common/diagnostics.h"
#include "gif/lzw_encoder.h"
#include "mapping/pixel_pass.h"
#include "raw/raw_image.h"

namespace palvex {
namespace {

// One GIF per run: its size and the countdown of pixels still to deliver.
// 65535x65535 pixels need 32 bits unsigned; the count is 64-bit.
struct GifStream {
  std::uint16_t image_width = 0;
  std::uint16_t image_height = 0;
  std::uint64_t pixels_left = 0;
};
GifStream gif;

// Two bytes, low byte first.
void put_le16(std::uint16_t value, std::FILE* out) {
  std::fputc(value & 0xFF, out);
  std::fputc(value >> 8, out);
}

constexpr std::size_t kBatchSize = 4096;

// The next pixels, up to a batch; fewer only at the end of the image.
std::size_t fill_batch(RawImage& source, std::uint8_t (&batch)[kBatchSize]) {
  const std::size_t filled =
      static_cast<std::size_t>(std::min<std::uint64_t>(kBatchSize, gif.pixels_left));
  gif.pixels_left -= filled;
  next_pixels(source, batch, filled);
  return filled;
}

void write_gif_stream(std::FILE* out, std::uint16_t width, std::uint16_t height, int bits,
                      const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue,
                      RawImage& source) {
  gif.image_width = width;
  gif.image_height = height;
  gif.pixels_left = std::uint64_t{width} * height;

  // Header and logical screen descriptor.
  std::fwrite("GIF87a", 1, 6, out);
  put_le16(gif.image_width, out);
  put_le16(gif.image_height, out);
  std::fputc(0x80 | ((bits - 1) << 4) | (bits - 1), out);
  std::fputc(0, out);  // background color: entry 0
  std::fputc(0, out);

  // Global color table of exactly 2^bits entries.
  for (int i = 0; i < 1 << bits; ++i) {
    std::fputc(red[i] & 0xFF, out);
    std::fputc(green[i] & 0xFF, out);
    std::fputc(blue[i] & 0xFF, out);
  }

  // Image descriptor: whole screen, no local table, not interlaced.
  const int min_code_size = std::max(bits, 2);
  std::fputc(0x2C, out);
  put_le16(0, out);
  put_le16(0, out);
  put_le16(gif.image_width, out);
  put_le16(gif.image_height, out);
  std::fputc(0x00, out);
  std::fputc(min_code_size, out);

  // The encoder takes the pixels from a batch, filled in order by the pixel
  // pass, so the lookups run in a loop of their own instead of restarting
  // after every branch that the string search mispredicts.
  std::uint8_t batch[kBatchSize];
  std::size_t filled = 0, taken = 0;
  lzw_encode_pixels(min_code_size + 1, out, [&]() -> int {
    if (taken == filled) {
      filled = fill_batch(source, batch);
      taken = 0;
      if (filled == 0) return -1;
    }
    return batch[taken++];
  });

  // Block terminator and trailer. The encoder has tested the stream up to
  // the image data; a failure after that must not pass for a complete file
  // either. The close, which may fail too, is the caller's.
  std::fputc(0x00, out);
  std::fputc(0x3B, out);
  if (std::fflush(out) != 0 || std::ferror(out) != 0) fatal("error writing output file\n", 1);
}

}  // namespace

void write_gif(RawImage& image, std::FILE* out, int color_count, const ColorMap& map) {
  int bits = 0;
  for (int b = 1; b <= 8; ++b)
    if (color_count == 1 << b) bits = b;
  if (bits == 0) fatal("Number of colors must be a power of 2.\n", 2);
  write_gif_stream(out, image.width, image.height, bits, map.red.data(), map.green.data(),
                   map.blue.data(), image);
}

}  // namespace palvex
