#include "pixel_source.h"

#include <algorithm>
#include <memory>
#include <new>

#include "color_lookup.h"
#include "diffusion.h"
#include "fatal.h"
#include "raw_image.h"

namespace palvex {
namespace {

// One pixel pass at a time: its file handle and its buffers. The pass owns
// the buffers, so a run ended by a fatal error that is caught (as tests and
// fuzzers do) leaves nothing behind; the error rows stay allocated after the
// pass.
int pixel_fd = -1;
// With diffusion the pass reads two scanlines at once, a band, and keeps
// three error rows: row k carries the errors of scanline k of the band, row
// 2 those of the scanline after it.
constexpr std::size_t kPairRows = 2;
std::unique_ptr<std::uint8_t[]> record_buffer;  // the band's records
std::unique_ptr<std::uint8_t[]> index_buffer;   // the band's indices, with diffusion
std::unique_ptr<std::int16_t[]> error_rows[kPairRows + 1];

// The band: its scanlines, how many of them have been delivered, and the
// error rows in use.
std::size_t band_rows = 0;
std::size_t band_next = 0;
std::size_t rows_left = 0;
std::int16_t* errors[kPairRows + 1];

[[noreturn]] void read_error() {
  raw_io::close_file(pixel_fd);
  pixel_fd = -1;
  fatal("Error reading file.\n", 2);
}

void read_next_record(std::uint8_t* record, std::size_t size) {
  if (raw_io::read_record(pixel_fd, record, size) != static_cast<long>(size)) read_error();
}

// One pixel with diffusion: `at` is 2 + its column, `left` the share of
// the pixel on its left, replaced by the share for the pixel on its right.
template <bool kHasRight>
inline std::uint8_t diffuse_pixel(ColorLookup& lookup, const std::uint8_t* record,
                                  const std::int16_t* cur, std::int16_t* next, std::size_t w,
                                  std::size_t at, Shares& left) {
  ColorRecord color(record[at], record[at + w], record[at + 2 * w]);
  apply_error(cur + at, w, left, color);
  const ColorRecord& match = lookup.nearest(color);
  left = spread_error(next + at, w, kHasRight, color, match);
  return match.index;
}

// One scanline alone (the last of an image of odd height).
void diffused_row(RawImage& image, const std::uint8_t* record, std::int16_t* cur,
                  std::int16_t* next, std::uint8_t* indices) {
  const std::size_t w = image.width;
  ColorLookup& lookup = *image.lookup;
  Shares left;
  for (std::size_t x = 0; x + 1 < w; ++x)
    indices[x] = diffuse_pixel<true>(lookup, record, cur, next, w, 2 + x, left);
  indices[w - 1] = diffuse_pixel<false>(lookup, record, cur, next, w, w + 1, left);
}

// Two scanlines as a wavefront: at step t the first takes column t and the
// second column t - 1, whose errors from the first are then all in.
void diffused_pair(RawImage& image, const std::uint8_t* records, std::int16_t* const* rows,
                   std::uint8_t* indices) {
  const std::size_t w = image.width, size = image.record_size();
  ColorLookup& lookup = *image.lookup;
  const std::uint8_t* record0 = records;
  const std::uint8_t* record1 = records + size;
  std::int16_t* const e0 = rows[0];
  std::int16_t* const e1 = rows[1];
  std::int16_t* const e2 = rows[2];
  std::uint8_t* const out0 = indices;
  std::uint8_t* const out1 = indices + w;
  Shares left0, left1;
  if (w == 1) {
    out0[0] = diffuse_pixel<false>(lookup, record0, e0, e1, w, 2, left0);
    out1[0] = diffuse_pixel<false>(lookup, record1, e1, e2, w, 2, left1);
    return;
  }
  out0[0] = diffuse_pixel<true>(lookup, record0, e0, e1, w, 2, left0);
  for (std::size_t t = 1; t + 1 < w; ++t) {
    out0[t] = diffuse_pixel<true>(lookup, record0, e0, e1, w, 2 + t, left0);
    out1[t - 1] = diffuse_pixel<true>(lookup, record1, e1, e2, w, 1 + t, left1);
  }
  out0[w - 1] = diffuse_pixel<false>(lookup, record0, e0, e1, w, w + 1, left0);
  out1[w - 2] = diffuse_pixel<true>(lookup, record1, e1, e2, w, w, left1);
  out1[w - 1] = diffuse_pixel<false>(lookup, record1, e1, e2, w, w + 1, left1);
}

// Reads the next band: its records and, with diffusion, its indices.
void next_band(RawImage& image) {
  const std::size_t size = image.record_size();
  // A caller that asks for more scanlines than the header announces gets
  // them read one at a time, as long as the file holds them.
  band_rows = image.dither != 0 ? std::clamp<std::size_t>(rows_left, 1, kPairRows) : 1;
  band_next = 0;
  rows_left -= std::min(rows_left, band_rows);
  for (std::size_t k = 0; k < band_rows; ++k) read_next_record(&record_buffer[k * size], size);
  // An image without columns has nothing to find.
  if (image.dither == 0 || image.width == 0) return;

  if (band_rows == 2)
    diffused_pair(image, record_buffer.get(), errors, index_buffer.get());
  else
    diffused_row(image, record_buffer.get(), errors[0], errors[1], index_buffer.get());
  // The errors gathered for the scanline after the band start the next; the
  // other rows are emptied for it.
  std::swap(errors[0], errors[band_rows]);
  for (std::size_t k = 1; k <= band_rows; ++k) std::fill(errors[k], errors[k] + size, 0);
  image.cur_errors = errors[0];
  image.next_errors = errors[1];
}

// Points the RawImage at the band's next scanline.
void take_scanline(RawImage& image) {
  if (band_next == band_rows) next_band(image);
  const std::size_t k = band_next++;
  image.record = &record_buffer[k * image.record_size()];
  image.indices = &index_buffer[k * image.width];
  image.position = 2;
}

}  // namespace

void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first) {
  const std::size_t size = image.record_size();
  const std::size_t band = image.dither != 0 ? kPairRows : 1;
  record_buffer.reset(new (std::nothrow) std::uint8_t[band * size]);
  index_buffer.reset(new (std::nothrow) std::uint8_t[band * image.width]);
  if (!record_buffer || !index_buffer)
    fatal("Could not allocate local buffer in start_pixels\n", -1);

  raw_io::close_file(pixel_fd);
  pixel_fd = raw_io::open_past_header(image.name);
  if (pixel_fd < 0) read_error();

  if (image.dither != 0) {
    for (std::size_t k = 0; k <= kPairRows; ++k) {
      error_rows[k].reset(new (std::nothrow) std::int16_t[size]());
      if (!error_rows[k]) fatal("Could not allocate error rows in start_pixels\n", -1);
      errors[k] = error_rows[k].get();
    }
    image.error_block1 = errors[0];
    image.error_block2 = errors[1];
    image.cur_errors = errors[0];
    image.next_errors = errors[1];
  }
  image.lookup = lookup;
  image.cache = first;
  band_rows = band_next = 0;
  rows_left = image.height;
  take_scanline(image);
}

int next_pixel(RawImage& image) {
  std::uint8_t index;
  next_pixels(image, &index, 1);
  return index;
}

void next_pixels(RawImage& image, std::uint8_t* out, std::size_t count) {
  const std::size_t w = image.width;
  for (std::size_t k = 0; k < count; ++k) {
    // A used-up record: the next scanline.
    if (image.position == w + 2) take_scanline(image);
    if (image.dither != 0) {
      out[k] = image.indices[image.position++ - 2];
      continue;
    }
    // Without diffusion a pixel needs nothing from its neighbours, and one
    // of the color of the last match needs no lookup.
    const std::uint8_t* p = image.record + image.position++;
    const ColorRecord color(p[0], p[w], p[2 * w]);
    if (!color.matches(image.cache)) image.cache = image.lookup->nearest(color);
    out[k] = image.cache.index;
  }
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
