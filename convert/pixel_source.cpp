#include "pixel_source.h"

#include <algorithm>
#include <memory>
#include <new>

#include "color_lookup.h"
#include "fatal.h"
#include "raw_image.h"

namespace palvex {
namespace {

// One pixel pass at a time: its file handle and its buffers. The pass owns
// the buffers, so a run ended by a fatal error that is caught (as tests and
// fuzzers do) leaves nothing behind; the error rows stay allocated after the
// pass.
int pixel_fd = -1;
std::unique_ptr<std::uint8_t[]> record_buffer;
std::unique_ptr<std::uint8_t[]> index_buffer;
std::unique_ptr<std::int16_t[]> error_rows[2];

[[noreturn]] void read_error() {
  raw_io::close_file(pixel_fd);
  pixel_fd = -1;
  fatal("Error reading file.\n", 2);
}

void read_next_record(RawImage& image) {
  const std::size_t size = image.record_size();
  if (raw_io::read_record(pixel_fd, image.record, size) != static_cast<long>(size)) read_error();
}

// Without diffusion: a pixel of the color of the last match needs no lookup.
void plain_row(RawImage& image) {
  const std::size_t w = image.width;
  const std::uint8_t* p = image.record + 2;
  ColorLookup& lookup = *image.lookup;
  ColorRecord cache = image.cache;
  for (std::size_t x = 0; x < w; ++x) {
    const ColorRecord color(p[x], p[x + w], p[x + 2 * w]);
    if (!color.matches(cache)) cache = lookup.nearest(color);
    image.indices[x] = cache.index;
  }
  image.cache = cache;
}

void dithered_row(RawImage& image) {
  const std::size_t w = image.width;
  const std::uint8_t* p = image.record;
  ColorLookup& lookup = *image.lookup;
  for (std::size_t x = 0; x < w; ++x) {
    image.position = 2 + x;
    ColorRecord color(p[image.position], p[image.position + w], p[image.position + 2 * w]);
    apply_error(image, color);
    const ColorRecord& match = lookup.nearest(color);
    spread_error(image, color, match);
    image.indices[x] = match.index;
  }
  image.position = 2;
}

void find_indices(RawImage& image) {
  image.position = 2;
  if (image.dither != 0)
    dithered_row(image);
  else
    plain_row(image);
}

}  // namespace

void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first) {
  const std::size_t size = image.record_size();
  record_buffer.reset(new (std::nothrow) std::uint8_t[size]);
  index_buffer.reset(new (std::nothrow) std::uint8_t[image.width]);
  if (!record_buffer || !index_buffer)
    fatal("Could not allocate local buffer in start_pixels\n", -1);
  image.record = record_buffer.get();
  image.indices = index_buffer.get();

  raw_io::close_file(pixel_fd);
  pixel_fd = raw_io::open_past_header(image.name);
  if (pixel_fd < 0) read_error();
  read_next_record(image);

  if (image.dither != 0) {
    for (auto& row : error_rows) {
      row.reset(new (std::nothrow) std::int16_t[size]());
      if (!row) fatal("Could not allocate error rows in start_pixels\n", -1);
    }
    image.error_block1 = error_rows[0].get();
    image.error_block2 = error_rows[1].get();
    image.cur_errors = image.error_block1;
    image.next_errors = image.error_block2;
  }
  image.lookup = lookup;
  image.cache = first;
  find_indices(image);
}

void next_record(RawImage& image) {
  read_next_record(image);
  if (image.dither != 0) {
    std::fill(image.cur_errors, image.cur_errors + image.record_size(), std::int16_t{0});
    std::swap(image.cur_errors, image.next_errors);
  }
  find_indices(image);
}

void end_pixels(RawImage& image) {
  record_buffer.reset();
  index_buffer.reset();
  image.record = nullptr;
  image.indices = nullptr;
  raw_io::close_file(pixel_fd);
  pixel_fd = -1;
}

}  // namespace palvex
