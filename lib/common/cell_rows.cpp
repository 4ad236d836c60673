// The cell arithmetic's SIMD front end: the plain twins, a pixel at a time,
// and the SSE2 twins, sixteen pixels at a time.
#include "common/cell_rows.h"

#include "common/cells.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace palvex {

// Works through cell_of and offset_of, so it sets the results the SSE2 twin must reproduce, and it
// also finishes that twin's tail. With n zero nothing is read or written.
void cells_and_offsets_plain(const std::uint8_t* red, const std::uint8_t* green,
                             const std::uint8_t* blue, std::size_t n, std::uint16_t* cells,
                             std::uint16_t* offsets) {
  for (std::size_t x = 0; x < n; ++x) {
    const unsigned r = red[x], g = green[x], b = blue[x];
    // Red 200, green 100, blue 50 have cell coordinates 25, 12 and 6, giving 25 * 1024 + 12 * 32 +
    // 6 = 25990. The largest cell number is 32767, so the cast loses nothing.
    cells[x] = static_cast<std::uint16_t>(cell_of(r, g, b));
    // For the same color the low three bits are 0, 4 and 2, giving 0 + 4 * 8 + 2 = 34; the largest
    // offset is 511.
    offsets[x] = static_cast<std::uint16_t>(offset_of(r, g, b));
  }
}

void cell_numbers_plain(const std::uint8_t* red, const std::uint8_t* green,
                        const std::uint8_t* blue, std::size_t n, std::uint16_t* cells) {
  for (std::size_t x = 0; x < n; ++x)
    cells[x] = static_cast<std::uint16_t>(cell_of(red[x], green[x], blue[x]));
}

#if defined(__SSE2__)
// Widens each byte to a 16-bit lane by interleaving it with zero, then shifts and ORs the channels
// into place. One round therefore fills two registers of eight results for each output array.
void cells_and_offsets_sse2(const std::uint8_t* red, const std::uint8_t* green,
                            const std::uint8_t* blue, std::size_t n, std::uint16_t* cells,
                            std::uint16_t* offsets) {
  std::size_t x = 0;
  const __m128i zero = _mm_setzero_si128();
  // Clears the low three bits of red and green before the shift; left in, they would spill into
  // the field of the next lower channel.
  const __m128i high = _mm_set1_epi8(static_cast<char>(0xF8));
  const __m128i low = _mm_set1_epi8(7);
  // Unaligned stores, as the loads below are unaligned too, so callers may pass pointers of any
  // alignment.
  const auto store = [](std::uint16_t* to, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  };
  // Tests for a whole block before loading, so no access passes element n - 1.
  for (; x + 16 <= n; x += 16) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
    // Cells: red's top bits (value & 0xF8) << 7, green's << 2, blue's >> 3.
    const __m128i rh = _mm_and_si128(r, high), gh = _mm_and_si128(g, high);
    // Pixels x to x + 7. Blue needs no mask, since its right shift drops the low three bits: 50 >>
    // 3 is 6.
    store(cells + x, _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_unpacklo_epi8(rh, zero), 7),
                                               _mm_slli_epi16(_mm_unpacklo_epi8(gh, zero), 2)),
                                  _mm_srli_epi16(_mm_unpacklo_epi8(b, zero), 3)));
    // Pixels x + 8 to x + 15, from the high halves of the same registers.
    store(cells + x + 8, _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_unpackhi_epi8(rh, zero), 7),
                                                   _mm_slli_epi16(_mm_unpackhi_epi8(gh, zero), 2)),
                                      _mm_srli_epi16(_mm_unpackhi_epi8(b, zero), 3)));
    // Offsets: the low bits, red's << 6, green's << 3.
    const __m128i rl = _mm_and_si128(r, low), gl = _mm_and_si128(g, low),
                  bl = _mm_and_si128(b, low);
    store(offsets + x, _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_unpacklo_epi8(rl, zero), 6),
                                                 _mm_slli_epi16(_mm_unpacklo_epi8(gl, zero), 3)),
                                    _mm_unpacklo_epi8(bl, zero)));
    store(offsets + x + 8,
          _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_unpackhi_epi8(rl, zero), 6),
                                    _mm_slli_epi16(_mm_unpackhi_epi8(gl, zero), 3)),
                       _mm_unpackhi_epi8(bl, zero)));
  }
  // With n = 37 two rounds cover 32 pixels and this call does the last 5; below 16 it does them
  // all.
  cells_and_offsets_plain(red + x, green + x, blue + x, n - x, cells + x, offsets + x);
}

// The cell half of cells_and_offsets_sse2; a change to the shifts or the mask there must be made
// here too.
void cell_numbers_sse2(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                       std::size_t n, std::uint16_t* cells) {
  std::size_t x = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi8(static_cast<char>(0xF8));
  for (; x + 16 <= n; x += 16) {
    const __m128i r =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x)), high);
    const __m128i g =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x)), high);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + x),
                     _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_unpacklo_epi8(r, zero), 7),
                                               _mm_slli_epi16(_mm_unpacklo_epi8(g, zero), 2)),
                                  _mm_srli_epi16(_mm_unpacklo_epi8(b, zero), 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + x + 8),
                     _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_unpackhi_epi8(r, zero), 7),
                                               _mm_slli_epi16(_mm_unpackhi_epi8(g, zero), 2)),
                                  _mm_srli_epi16(_mm_unpackhi_epi8(b, zero), 3)));
  }
  // Advancing all four pointers by x keeps each result at its pixel's own index.
  cell_numbers_plain(red + x, green + x, blue + x, n - x, cells + x);
}
#endif

}  // namespace palvex
