#include "mapping/pixel_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/diagnostics.h"
#include "mapping/color_lookup.h"
#include "mapping/diffusion.h"
#include "raw/raw_image.h"

namespace palvex {
namespace {

// With diffusion the pass finds kWavefront scanlines together, a band: it
// reads their records (each once, in order) and finds a pixel of each in
// turn, each scanline one column behind the one above it, which has by
// then passed it all its errors. The chains of the scanlines then overlap
// instead of following one another.
// Four measured fastest: two and three rows were slower, six and eight no
// faster.
constexpr std::size_t kWavefront = 4;

// One pixel pass at a time: its file handle and its buffers. The pass owns
// the buffers, so a run ended by a fatal error that is caught (as tests and
// fuzzers do) leaves nothing behind.
int pixel_fd = -1;
std::unique_ptr<std::uint8_t[]> record_buffer;  // the band's records
std::unique_ptr<std::uint8_t[]> index_buffer;   // the band's indices
// With diffusion: each pixel of the band's scanlines as red, green, blue
// and a zero byte; and kWavefront + 1 error rows, row k holding for each
// column the errors that scanline k of the band receives from the one
// above (row kWavefront those of the scanline after the band), as four
// 16-bit lanes: red, green, blue and zero.
std::unique_ptr<std::uint32_t[]> color_rows;
std::unique_ptr<std::uint64_t[]> error_rows;

// The band: its scanlines, how many of them have been delivered, and the
// error row that carries into the band.
std::size_t band_rows = 0;
std::size_t band_next = 0;
std::size_t rows_left = 0;
std::size_t carried_row = 0;
// Without diffusion: the entry handed to start_pixels answers the pixels
// of its color until the first pixel of another color.
bool first_live = false;

[[noreturn]] void read_error() {
  raw_io::close_file(pixel_fd);
  pixel_fd = -1;
  fatal("Error reading file.\n", 2);
}

void read_next_record(std::uint8_t* record, std::size_t size) {
  if (raw_io::read_record(pixel_fd, record, size) != static_cast<long>(size)) read_error();
}

std::size_t band_size(const RawImage& image) { return image.dither != 0 ? kWavefront : 1; }

// The scanline's pixels without diffusion.
void plain_row(RawImage& image, const std::uint8_t* record, std::uint8_t* indices) {
  const std::size_t w = image.width;
  const std::uint8_t* red = record + 2;
  const std::uint8_t* green = red + w;
  const std::uint8_t* blue = green + w;
  std::size_t x = 0;
  if (first_live) {
    for (; x < w && ColorRecord(red[x], green[x], blue[x]).matches(image.cache); ++x)
      indices[x] = image.cache.index;
    first_live = x == w;
  }
  if (x < w) {
    image.lookup->nearest_row(red + x, green + x, blue + x, w - x, indices + x);
    image.cache = image.lookup->entry(indices[w - 1]);
  }
}

#if defined(__SSE2__)
// The band's scanlines with diffusion. Step t finds column t - k of each
// scanline k. A pixel's incoming error is what the scanline above left at
// its column plus 3 d(x - 1), d being the error of the pixel on its left,
// shifted right by 3 (rounding towards minus infinity) and added to its
// color with the sum limited to 0..255, all channels at once; the row
// below gets 3 d(x) + 2 d(x - 1) at x, written once.
template <std::size_t kRows>
void diffused_band(ColorLookup& lookup, std::size_t w, std::uint64_t* const* errors,
                   const std::uint32_t* colors, std::uint8_t* indices,
                   const std::uint64_t* palette) {
  const __m128i zero = _mm_setzero_si128();
  __m128i left[kRows];
  for (std::size_t k = 0; k < kRows; ++k) left[k] = zero;
  const auto pixel = [&](std::size_t k, std::size_t x) __attribute__((always_inline)) {
    const __m128i color =
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colors[k * w + x])), zero);
    const __m128i above = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(errors[k] + x));
    const __m128i three_left = _mm_add_epi16(_mm_add_epi16(left[k], left[k]), left[k]);
    const __m128i error = _mm_srai_epi16(_mm_add_epi16(above, three_left), 3);
    const __m128i sum = _mm_add_epi16(color, error);
    const __m128i bytes = _mm_packus_epi16(sum, sum);
    const auto c = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    const std::uint8_t index = lookup.index_of(packed_cell(c), packed_offset(c));
    const __m128i match = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(palette + index));
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), match);
    const __m128i below =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d, d), d), _mm_add_epi16(left[k], left[k]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(errors[k + 1] + x), below);
    left[k] = d;
    indices[k * w + x] = index;
  };
  const std::size_t steps = w + kRows - 1;
  std::size_t t = 0;
  // Ramp up and down: only the scanlines whose column t - k exists.
  const auto partial = [&](std::size_t step) {
    for (std::size_t k = 0; k < kRows; ++k)
      if (step >= k && step - k < w) pixel(k, step - k);
  };
  for (; t + 1 < kRows && t < steps; ++t) partial(t);
  for (; t < w; ++t)
    for (std::size_t k = 0; k < kRows; ++k) pixel(k, t - k);
  for (; t < steps; ++t) partial(t);
}
#else
// The band's scanlines with diffusion, one after another.
template <std::size_t kRows>
void diffused_band(ColorLookup& lookup, std::size_t w, std::uint64_t* const* errors,
                   const std::uint32_t* colors, std::uint8_t* indices,
                   [[maybe_unused]] const std::uint64_t* palette) {
  for (std::size_t k = 0; k < kRows; ++k) {
    int left[3] = {0, 0, 0};
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t c = colors[k * w + x];
      const std::uint64_t above = errors[k][x];
      std::uint8_t v[3];
      for (unsigned ch = 0; ch < 3; ++ch) {
        const int carried = static_cast<std::int16_t>(above >> (16u * ch) & 0xFFFFu) + 3 * left[ch];
        v[ch] = with_error(static_cast<std::uint8_t>(c >> (8u * ch)), carried);
      }
      const ColorRecord color(v[0], v[1], v[2]);
      const std::uint8_t index = lookup.index_of(cell_number(color), offset_in_cell(color));
      const ColorRecord& match = lookup.entry(index);
      const int d[3] = {v[0] - match.red, v[1] - match.green, v[2] - match.blue};
      std::uint64_t below = 0;
      for (unsigned ch = 0; ch < 3; ++ch)
        below |= std::uint64_t{static_cast<std::uint16_t>(3 * d[ch] + 2 * left[ch])} << (16u * ch);
      errors[k + 1][x] = below;
      for (unsigned ch = 0; ch < 3; ++ch) left[ch] = d[ch];
      indices[k * w + x] = index;
    }
  }
}
#endif

// The colors of a record as red, green, blue and a zero byte per pixel.
void pack_colors(const std::uint8_t* record, std::size_t w, std::uint32_t* colors) {
  const std::uint8_t* red = record + 2;
  const std::uint8_t* green = red + w;
  const std::uint8_t* blue = green + w;
  for (std::size_t x = 0; x < w; ++x)
    colors[x] =
        std::uint32_t{red[x]} | std::uint32_t{green[x]} << 8u | std::uint32_t{blue[x]} << 16u;
}

// The palette as four 16-bit lanes per index: red, green, blue and zero.
std::uint64_t palette_lanes[256];

// diffused_band for a band of `rows` scanlines, 1 to kRows.
template <std::size_t kRows>
void run_band(ColorLookup& lookup, std::size_t rows, std::size_t w, std::uint64_t* const* errors,
              const std::uint32_t* colors, std::uint8_t* indices) {
  if constexpr (kRows > 1) {
    if (rows < kRows) {
      run_band<kRows - 1>(lookup, rows, w, errors, colors, indices);
      return;
    }
  }
  diffused_band<kRows>(lookup, w, errors, colors, indices, palette_lanes);
}

void diffused_rows(RawImage& image) {
  const std::size_t w = image.width, size = image.record_size();
  std::uint64_t* errors[kWavefront + 1];
  for (std::size_t k = 0; k <= band_rows; ++k)
    errors[k] = &error_rows[(carried_row + k) % (kWavefront + 1) * w];
  for (std::size_t k = 0; k < band_rows; ++k)
    pack_colors(&record_buffer[k * size], w, &color_rows[k * w]);
  ColorLookup& lookup = *image.lookup;
  const std::uint32_t* colors = color_rows.get();
  std::uint8_t* indices = index_buffer.get();
  run_band<kWavefront>(lookup, band_rows, w, errors, colors, indices);
  // Every column of the row after the band was written: it carries into
  // the next band as it is.
  carried_row = (carried_row + band_rows) % (kWavefront + 1);
}

// Reads the next band: its records and their indices.
void next_band(RawImage& image) {
  const std::size_t size = image.record_size();
  // A caller that asks for more scanlines than the header announces gets
  // them read one at a time, as long as the file holds them.
  band_rows = std::clamp<std::size_t>(rows_left, 1, band_size(image));
  band_next = 0;
  rows_left -= std::min(rows_left, band_rows);
  // The band's records lie one after another: one read takes them all.
  read_next_record(record_buffer.get(), band_rows * size);
  // An image without columns has nothing to find.
  if (image.width == 0) return;
  if (image.dither != 0)
    diffused_rows(image);
  else
    plain_row(image, record_buffer.get(), index_buffer.get());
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

std::size_t pixel_pass_bytes(const RawImage& image) {
  const std::size_t w = image.width, band = band_size(image);
  std::size_t bytes = band * (image.record_size() + w);
  if (image.dither != 0)
    bytes += band * w * sizeof(std::uint32_t) + (band + 1) * w * sizeof(std::uint64_t);
  return bytes;
}

void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first) {
  const std::size_t size = image.record_size(), w = image.width;
  const std::size_t band = band_size(image);
  record_buffer.reset(new (std::nothrow) std::uint8_t[band * size]);
  index_buffer.reset(new (std::nothrow) std::uint8_t[band * w]);
  if (!record_buffer || !index_buffer)
    fatal("Could not allocate local buffer in start_pixels\n", -1);

  raw_io::close_file(pixel_fd);
  pixel_fd = raw_io::open_past_header(image.name);
  if (pixel_fd < 0) read_error();

  if (image.dither != 0) {
    color_rows.reset(new (std::nothrow) std::uint32_t[band * w]);
    // The first scanline receives nothing from above.
    error_rows.reset(new (std::nothrow) std::uint64_t[(band + 1) * w]());
    if (!color_rows || !error_rows) fatal("Could not allocate error rows in start_pixels\n", -1);
    for (std::size_t i = 0; i < 256; ++i) {
      const ColorRecord& e = lookup->entry(static_cast<std::uint8_t>(i));
      palette_lanes[i] =
          std::uint64_t{e.red} | std::uint64_t{e.green} << 16u | std::uint64_t{e.blue} << 32u;
    }
    image.error_block1 = image.cur_errors = reinterpret_cast<std::int16_t*>(error_rows.get());
    image.error_block2 = image.next_errors = reinterpret_cast<std::int16_t*>(error_rows.get() + w);
  }
  image.lookup = lookup;
  image.cache = first;
  first_live = true;
  band_rows = band_next = 0;
  carried_row = 0;
  rows_left = image.height;
  take_scanline(image);
}

int next_pixel(RawImage& image) {
  std::uint8_t index = 0;
  next_pixels(image, &index, 1);
  return index;
}

void next_pixels(RawImage& image, std::uint8_t* out, std::size_t count) {
  const std::size_t w = image.width;
  if (w == 0) return;
  while (count > 0) {
    // A used-up record: the next scanline.
    if (image.position == w + 2) take_scanline(image);
    const std::size_t n = std::min(count, w + 2 - image.position);
    std::memcpy(out, image.indices + (image.position - 2), n);
    image.position += n;
    out += n;
    count -= n;
  }
}

void end_pixels(RawImage& image) {
  record_buffer.reset();
  index_buffer.reset();
  color_rows.reset();
  error_rows.reset();
  image.record = nullptr;
  image.indices = nullptr;
  image.cur_errors = image.next_errors = image.error_block1 = image.error_block2 = nullptr;
  raw_io::close_file(pixel_fd);
  pixel_fd = -1;
}

}  // namespace palvex
