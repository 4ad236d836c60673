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

void next_record(RawImage& image) {
  read_next_record(image);
  image.position = 2;
  if (image.dither != 0) {
    std::fill(image.cur_errors, image.cur_errors + image.record_size(), std::int16_t{0});
    std::swap(image.cur_errors, image.next_errors);
  }
}

void end_pixels(RawImage& image) {
  delete[] image.record;
  image.record = nullptr;
  raw_io::close_file(pixel_fd);
  pixel_fd = -1;
}

}  // namespace palvex
