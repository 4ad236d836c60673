// The pixel pass: the third reading of the file, the palette index of every
// pixel in file order, with or without error diffusion; its state, and the
// twins of its band with diffusion (mapping/kernels.h).
#include "mapping/pixel_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/diagnostics.h"
#include "mapping/color_lookup.h"
#include "mapping/diffusion.h"
#include "mapping/kernels.h"
#include "raw/raw_format.h"
#include "raw/raw_image.h"

namespace palvex {

// The band's scanlines with diffusion, one after another, each replacing
// the error row with what it leaves for the next.
template <std::size_t kRows, Diffusion kKind>
void diffused_band_plain(ColorLookup& lookup, std::size_t w, std::uint64_t* errors,
                         const std::uint32_t* colors, std::uint8_t* indices,
                         [[maybe_unused]] const std::uint64_t* palette) {
  for (std::size_t k = 0; k < kRows; ++k) {
    int left[3] = {0, 0, 0};  // the error of the pixel on the left
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t c = colors[k * w + x];
      const std::uint64_t above = errors[x];
      std::uint8_t v[3];
      for (unsigned ch = 0; ch < 3; ++ch) {
        const int from_above = static_cast<std::int16_t>(above >> (16u * ch) & 0xFFFFu);
        const auto value = static_cast<std::uint8_t>(c >> (8u * ch));
        if constexpr (kKind == Diffusion::kShifted)
          v[ch] = with_error(value, from_above + 3 * left[ch]);
        else
          v[ch] = with_shares(value, from_above + stable_share(3, left[ch]));
      }
      const ColorRecord color(v[0], v[1], v[2]);
      const std::uint8_t index = lookup.index_of(cell_number(color), offset_in_cell(color));
      const ColorRecord& match = lookup.entry(index);
      const int d[3] = {v[0] - match.red, v[1] - match.green, v[2] - match.blue};
      std::uint64_t below = 0;
      for (unsigned ch = 0; ch < 3; ++ch) {
        const int lane = kKind == Diffusion::kShifted
                             ? 3 * d[ch] + 2 * left[ch]
                             : stable_share(3, d[ch]) + stable_share(2, left[ch]);
        below |= std::uint64_t{static_cast<std::uint16_t>(lane)} << (16u * ch);
      }
      // Column x of the row above is read: it now holds this scanline's.
      errors[x] = below;
      for (unsigned ch = 0; ch < 3; ++ch) left[ch] = d[ch];
      indices[k * w + x] = index;
    }
  }
}

#if defined(__SSE2__)
// The band's scanlines with diffusion as a wavefront. Step t finds column
// t - k of each scanline k, all channels of a pixel at once in its lanes,
// the sum of color and error limited to 0..255 by the packing to bytes.
// What a scanline leaves the one below it at a column, that one takes at
// the next step: it is carried in a register, and only the band's first
// scanline reads the error row and only its last writes it, in place, at
// columns the first has already read.
//
// kShifted: a pixel's incoming error is what the scanline above left at its
// column plus 3 d(x - 1), d being the error of the pixel on its left,
// shifted right by 3 (rounding towards minus infinity); the row below gets
// 3 d(x) + 2 d(x - 1) at x.
//
// kStable: the incoming error is what the scanline above left plus the
// 3/8 share of d(x - 1); the row below gets the 3/8 share of d(x) plus the
// 2/8 share of d(x - 1). A share truncates towards zero, which a shift does
// for a negative error only after a bias of the divisor less one: 7 for
// 3d/8, 3 for 2d/8 = d/4.
template <std::size_t kRows, Diffusion kKind>
void diffused_band_sse2(ColorLookup& lookup, std::size_t w, std::uint64_t* errors,
                        const std::uint32_t* colors, std::uint8_t* indices,
                        const std::uint64_t* palette) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i seven = _mm_set1_epi16(7), three = _mm_set1_epi16(3);
  // kShifted: the error of the pixel on the left. kStable: its 3/8 share in
  // `left`, its 2/8 share in `left_below`. carried[k]: what scanline k - 1
  // left at the column scanline k finds next.
  __m128i left[kRows], left_below[kRows], carried[kRows];
  for (std::size_t k = 0; k < kRows; ++k) left[k] = left_below[k] = carried[k] = zero;
  const auto pixel = [&](std::size_t k, std::size_t x) __attribute__((always_inline)) {
    const __m128i color =
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colors[k * w + x])), zero);
    const __m128i above =
        k == 0 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(errors + x)) : carried[k];
    __m128i sum;
    if constexpr (kKind == Diffusion::kShifted) {
      const __m128i three_left = _mm_add_epi16(_mm_add_epi16(left[k], left[k]), left[k]);
      const __m128i error = _mm_srai_epi16(_mm_add_epi16(above, three_left), 3);
      sum = _mm_add_epi16(color, error);
    } else {
      sum = _mm_add_epi16(_mm_add_epi16(color, above), left[k]);
    }
    const __m128i bytes = _mm_packus_epi16(sum, sum);
    const auto c = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    const std::uint8_t index = lookup.index_of(packed_cell(c), packed_offset(c));
    const __m128i match = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(palette + index));
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), match);
    __m128i below;
    if constexpr (kKind == Diffusion::kShifted) {
      below = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d, d), d), _mm_add_epi16(left[k], left[k]));
      left[k] = d;
    } else {
      const __m128i negative = _mm_srai_epi16(d, 15);
      const __m128i three_d = _mm_add_epi16(_mm_add_epi16(d, d), d);
      const __m128i share3 =
          _mm_srai_epi16(_mm_add_epi16(three_d, _mm_and_si128(negative, seven)), 3);
      const __m128i share2 = _mm_srai_epi16(_mm_add_epi16(d, _mm_and_si128(negative, three)), 2);
      below = _mm_add_epi16(share3, left_below[k]);
      left[k] = share3;
      left_below[k] = share2;
    }
    if (k + 1 == kRows)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(errors + x), below);
    else
      carried[k + 1] = below;
    indices[k * w + x] = index;
  };
  // One step: the scanlines from the last up, so that each takes what the
  // one above left at the step before, before that one leaves the next;
  // written out for each scanline, so that its state stays in registers.
  const auto full_step = [&]<std::size_t... K>(std::size_t step, std::index_sequence<K...>)
      __attribute__((always_inline)) {
    (pixel(kRows - 1 - K, step - (kRows - 1 - K)), ...);
  };
  const std::size_t steps = w + kRows - 1;
  std::size_t t = 0;
  // Ramp up and down: only the scanlines whose column t - k exists.
  const auto partial = [&](std::size_t step) {
    for (std::size_t k = kRows; k-- > 0;)
      if (step >= k && step - k < w) pixel(k, step - k);
  };
  for (; t + 1 < kRows && t < steps; ++t) partial(t);
  for (; t < w; ++t) full_step(t, std::make_index_sequence<kRows>{});
  for (; t < steps; ++t) partial(t);
}
#endif

// Every band the pass can meet, 1 to kWavefront scanlines, of either
// diffusion, for the pass and the tests of the twins.
static_assert(kWavefront == 8, "the bands are instantiated for 1 to 8 rows");
// A template's name cannot stand in parentheses, as the check of macro
// arguments would have it.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PALVEX_BANDS(twin, rows)                                                           \
  template void twin<rows, Diffusion::kShifted>(ColorLookup&, std::size_t, std::uint64_t*, \
                                                const std::uint32_t*, std::uint8_t*,       \
                                                const std::uint64_t*);                     \
  template void twin<rows, Diffusion::kStable>(ColorLookup&, std::size_t, std::uint64_t*,  \
                                               const std::uint32_t*, std::uint8_t*,        \
                                               const std::uint64_t*);
// NOLINTEND(bugprone-macro-parentheses)
#if defined(__SSE2__)
#define PALVEX_BAND_TWINS(rows) \
  PALVEX_BANDS(diffused_band_plain, rows) PALVEX_BANDS(diffused_band_sse2, rows)
#else
#define PALVEX_BAND_TWINS(rows) PALVEX_BANDS(diffused_band_plain, rows)
#endif
PALVEX_BAND_TWINS(1)
PALVEX_BAND_TWINS(2)
PALVEX_BAND_TWINS(3)
PALVEX_BAND_TWINS(4)
PALVEX_BAND_TWINS(5)
PALVEX_BAND_TWINS(6)
PALVEX_BAND_TWINS(7)
PALVEX_BAND_TWINS(8)
#undef PALVEX_BAND_TWINS
#undef PALVEX_BANDS

namespace {

// The twin this build calls.
#if defined(__SSE2__)
template <std::size_t kRows, Diffusion kKind>
constexpr auto& diffused_band = diffused_band_sse2<kRows, kKind>;
#else
template <std::size_t kRows, Diffusion kKind>
constexpr auto& diffused_band = diffused_band_plain<kRows, kKind>;
#endif

std::size_t band_size(const RawImage& image) { return image.dither != 0 ? kWavefront : 1; }

// The colors of a record as red, green, blue and a zero byte per pixel.
void pack_colors(const std::uint8_t* record, std::size_t w, std::uint32_t* colors) {
  const std::uint8_t* red = raw_format::red_plane(record, w);
  const std::uint8_t* green = raw_format::green_plane(record, w);
  const std::uint8_t* blue = raw_format::blue_plane(record, w);
  for (std::size_t x = 0; x < w; ++x)
    colors[x] =
        std::uint32_t{red[x]} | std::uint32_t{green[x]} << 8u | std::uint32_t{blue[x]} << 16u;
}

// diffused_band for a band of `rows` scanlines, 1 to kRows.
template <std::size_t kRows, Diffusion kKind>
void run_band(ColorLookup& lookup, std::size_t rows, std::size_t w, std::uint64_t* errors,
              const std::uint32_t* colors, std::uint8_t* indices, const std::uint64_t* palette) {
  if constexpr (kRows > 1) {
    if (rows < kRows) {
      run_band<kRows - 1, kKind>(lookup, rows, w, errors, colors, indices, palette);
      return;
    }
  }
  diffused_band<kRows, kKind>(lookup, w, errors, colors, indices, palette);
}

// The state of the pixel pass: its file handle, its buffers and where it
// stands in the image. One pass at a time, of the one image of a run. The
// pass owns the buffers, so a run ended by a fatal error that is caught (as
// tests and fuzzers do) leaves nothing behind.
class PixelPass {
 public:
  void start(RawImage& image, ColorLookup* lookup, const ColorRecord& first);
  // Points the RawImage at the band's next scanline.
  void take_scanline(RawImage& image);
  void end(RawImage& image);

 private:
  [[noreturn]] void read_error();
  void read_next_record(std::uint8_t* record, std::size_t size);
  void plain_row(RawImage& image, const std::uint8_t* record, std::uint8_t* indices);
  void diffused_rows(RawImage& image);
  void next_band(RawImage& image);

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> record_buffer_;  // the band's records
  std::unique_ptr<std::uint8_t[]> index_buffer_;   // the band's indices
  // With diffusion: each pixel of the band's scanlines as red, green, blue
  // and a zero byte; and the error row, holding for each column the errors
  // that the band's first scanline receives from the one above, as four
  // 16-bit lanes: red, green, blue and zero. The band replaces it with those
  // the scanline after it receives.
  std::unique_ptr<std::uint32_t[]> color_rows_;
  std::unique_ptr<std::uint64_t[]> error_row_;
  // With diffusion: the palette as four 16-bit lanes per index, red, green,
  // blue and zero.
  std::uint64_t palette_lanes_[256] = {};

  // The band: its scanlines, how many of them have been delivered, and the
  // scanlines after it.
  std::size_t band_rows_ = 0;
  std::size_t band_next_ = 0;
  std::size_t rows_left_ = 0;
  // Without diffusion: the entry handed to start_pixels answers the pixels
  // of its color until the first pixel of another color.
  bool first_live_ = false;
};

// The run's pass: one image per run.
PixelPass pass;

void PixelPass::read_error() {
  raw_io::close_file(fd_);
  fd_ = -1;
  fatal("Error reading file.\n", 2);
}

void PixelPass::read_next_record(std::uint8_t* record, std::size_t size) {
  if (raw_io::read_record(fd_, record, size) != static_cast<long>(size)) read_error();
}

// The scanline's pixels without diffusion.
void PixelPass::plain_row(RawImage& image, const std::uint8_t* record, std::uint8_t* indices) {
  const std::size_t w = image.width;
  const std::uint8_t* red = raw_format::red_plane(record, w);
  const std::uint8_t* green = raw_format::green_plane(record, w);
  const std::uint8_t* blue = raw_format::blue_plane(record, w);
  std::size_t x = 0;
  if (first_live_) {
    for (; x < w && ColorRecord(red[x], green[x], blue[x]).matches(image.cache); ++x)
      indices[x] = image.cache.index;
    first_live_ = x == w;
  }
  if (x < w) {
    image.lookup->nearest_row(red + x, green + x, blue + x, w - x, indices + x);
    image.cache = image.lookup->entry(indices[w - 1]);
  }
}

void PixelPass::diffused_rows(RawImage& image) {
  const std::size_t w = image.width, size = image.record_size();
  for (std::size_t k = 0; k < band_rows_; ++k)
    pack_colors(&record_buffer_[k * size], w, &color_rows_[k * w]);
  ColorLookup& lookup = *image.lookup;
  std::uint64_t* errors = error_row_.get();
  const std::uint32_t* colors = color_rows_.get();
  std::uint8_t* indices = index_buffer_.get();
  // The diffusion is chosen once a band, not per pixel. The band leaves in
  // the error row what the scanline after it receives.
  if (image.dither == kStableDiffusion)
    run_band<kWavefront, Diffusion::kStable>(lookup, band_rows_, w, errors, colors, indices,
                                             palette_lanes_);
  else
    run_band<kWavefront, Diffusion::kShifted>(lookup, band_rows_, w, errors, colors, indices,
                                              palette_lanes_);
}

// Reads the next band: its records and their indices.
void PixelPass::next_band(RawImage& image) {
  const std::size_t size = image.record_size();
  // A caller that asks for more scanlines than the header announces gets
  // them read one at a time, as long as the file holds them.
  band_rows_ = std::clamp<std::size_t>(rows_left_, 1, band_size(image));
  band_next_ = 0;
  rows_left_ -= std::min(rows_left_, band_rows_);
  // The band's records lie one after another: one read takes them all.
  read_next_record(record_buffer_.get(), band_rows_ * size);
  // An image without columns has nothing to find.
  if (image.width == 0) return;
  if (image.dither != 0)
    diffused_rows(image);
  else
    plain_row(image, record_buffer_.get(), index_buffer_.get());
}

void PixelPass::take_scanline(RawImage& image) {
  if (band_next_ == band_rows_) next_band(image);
  const std::size_t k = band_next_++;
  image.record = &record_buffer_[k * image.record_size()];
  image.indices = &index_buffer_[k * image.width];
  image.position = 2;
}

void PixelPass::start(RawImage& image, ColorLookup* lookup, const ColorRecord& first) {
  const std::size_t size = image.record_size(), w = image.width;
  const std::size_t band = band_size(image);
  record_buffer_.reset(new (std::nothrow) std::uint8_t[band * size]);
  index_buffer_.reset(new (std::nothrow) std::uint8_t[band * w]);
  if (!record_buffer_ || !index_buffer_)
    fatal("Could not allocate local buffer in start_pixels\n", -1);

  raw_io::close_file(fd_);
  fd_ = raw_io::open_past_header(image.name);
  if (fd_ < 0) read_error();

  if (image.dither != 0) {
    color_rows_.reset(new (std::nothrow) std::uint32_t[band * w]);
    // The first scanline receives nothing from above.
    error_row_.reset(new (std::nothrow) std::uint64_t[w]());
    if (!color_rows_ || !error_row_) fatal("Could not allocate error rows in start_pixels\n", -1);
    for (std::size_t i = 0; i < 256; ++i) {
      const ColorRecord& e = lookup->entry(static_cast<std::uint8_t>(i));
      palette_lanes_[i] =
          std::uint64_t{e.red} | std::uint64_t{e.green} << 16u | std::uint64_t{e.blue} << 32u;
    }
    // One row, read and replaced in place: it is the current scanline's and
    // gathers the next one's.
    image.error_block1 = image.cur_errors = image.next_errors =
        reinterpret_cast<std::int16_t*>(error_row_.get());
  }
  image.lookup = lookup;
  image.cache = first;
  first_live_ = true;
  band_rows_ = band_next_ = 0;
  rows_left_ = image.height;
  take_scanline(image);
}

void PixelPass::end(RawImage& image) {
  record_buffer_.reset();
  index_buffer_.reset();
  color_rows_.reset();
  error_row_.reset();
  image.record = nullptr;
  image.indices = nullptr;
  image.cur_errors = image.next_errors = image.error_block1 = image.error_block2 = nullptr;
  raw_io::close_file(fd_);
  fd_ = -1;
}

}  // namespace

std::size_t pixel_pass_bytes(const RawImage& image) {
  const std::size_t w = image.width, band = band_size(image);
  std::size_t bytes = band * (image.record_size() + w);
  if (image.dither != 0) bytes += band * w * sizeof(std::uint32_t) + w * sizeof(std::uint64_t);
  return bytes;
}

void start_pixels(RawImage& image, ColorLookup* lookup, const ColorRecord& first) {
  pass.start(image, lookup, first);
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
    if (image.position == w + 2) pass.take_scanline(image);
    const std::size_t n = std::min(count, w + 2 - image.position);
    std::memcpy(out, image.indices + (image.position - 2), n);
    image.position += n;
    out += n;
    count -= n;
  }
}

void end_pixels(RawImage& image) { pass.end(image); }

}  // namespace palvex
