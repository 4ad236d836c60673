#include "pixel_source.h"

#include <algorithm>
#include <memory>
#include <new>

#include "color_lookup.h"
#include "fatal.h"
#include "raw_image.h"

namespace palvex {
namespace {

// One pixel pass at a time: its file handle and its error rows, which stay
// allocated after the pass.
int pixel_fd = -1;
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

}  // namespace

void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first) {
  const std::size_t size = image.record_size();
  delete[] image.record;
  image.record = new (std::nothrow) std::uint8_t[size];
  if (image.record == nullptr) fatal("Could not allocate local buffer in start_pixels\n", -1);

  raw_io::close_file(pixel_fd);
  pixel_fd = raw_io::open_past_header(image.name);
  if (pixel_fd < 0) read_error();
  read_next_record(image);
  image.position = 2;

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
}

void apply_error(const RawImage& image, ColorRecord& color) {
  const std::size_t w = image.width;
  const std::int16_t* e = image.cur_errors + image.position;
  auto apply = [](std::uint8_t& value, std::int16_t error) {
    // An arithmetic shift: rounds towards minus infinity, unlike a division.
    const int s = error >> 3;
    if (s != 0) value = ColorRecord::clamp8(value + s);
  };
  apply(color.red, e[0]);
  apply(color.green, e[w]);
  apply(color.blue, e[2 * w]);
}

void spread_error(RawImage& image, const ColorRecord& color, const ColorRecord& match) {
  const std::size_t w = image.width;
  const bool has_right = image.position - 2 + 1 < w;
  const int diffs[3] = {color.red - match.red, color.green - match.green, color.blue - match.blue};
  for (std::size_t c = 0; c < 3; ++c) {
    const int d = diffs[c];
    if (d == 0) continue;
    const std::size_t cell = image.position + c * w;
    auto add = [](std::int16_t& target, int share) {
      target = static_cast<std::int16_t>(target + share);
    };
    if (has_right) add(image.cur_errors[cell + 1], 3 * d);
    add(image.next_errors[cell], 3 * d);
    if (has_right) add(image.next_errors[cell + 1], 2 * d);
  }
}

int next_pixel(RawImage& image) {
  const std::size_t w = image.width;
  // 1. A used-up record: the next one, and the errors gathered for it.
  if (image.position == w + 2) {
    read_next_record(image);
    image.position = 2;
    if (image.dither != 0) {
      std::fill(image.cur_errors, image.cur_errors + image.record_size(), std::int16_t{0});
      std::swap(image.cur_errors, image.next_errors);
    }
  }

  // 2. The pixel's color from the three planes.
  const std::uint8_t* p = image.record + image.position;
  ColorRecord color(p[0], p[w], p[2 * w]);

  // 3. Without diffusion, a pixel of the last match's color needs no lookup.
  if (image.dither == 0) {
    if (color.matches(image.cache)) {
      ++image.position;
      return image.cache.index;
    }
    image.cache = image.lookup->nearest(color);
    ++image.position;
    return image.cache.index;
  }

  apply_error(image, color);
  const ColorRecord& match = image.lookup->nearest(color);
  spread_error(image, color, match);
  ++image.position;
  return match.index;
}

void end_pixels(RawImage& image) {
  delete[] image.record;
  image.record = nullptr;
  raw_io::close_file(pixel_fd);
  pixel_fd = -1;
}

}  // namespace palvex
