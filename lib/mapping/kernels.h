// The mapping stage's SIMD kernels as twins: each has a plain form, compiled
// in every build, and an SSE2 form, compiled in a build for SSE2, of the same
// signature and the same results.
#pragma once
// An internal header: for the mapping stage's own sources (answer_tables.cpp,
// pixel_pass.cpp) and the tests that compare the twins, nothing else. Each
// source names the twin it calls through one alias, chosen when it is
// compiled: the SSE2 twin in a build for SSE2, else the plain one. The
// search of a candidate list is public and has its twins in
// candidate_lists.h; those of the scanline front end are in
// common/cell_rows.h.
#include <cstddef>
#include <cstdint>

#include "common/cells.h"
#include "common/color_record.h"

namespace palvex {

class ColorLookup;

// --- Answer tables (answer_tables.cpp)

// Per channel, value within the cell and candidate: the squared distance of
// the candidate to that value in that channel. A color's squared distance
// is the sum of its three channels' terms.
struct CellTerms {
  std::uint32_t d[3][8][256];
};

// The terms of the m candidates (palette positions) for the colors of `cell`.
void fill_terms(std::size_t cell, const ColorRecord* palette, const std::uint8_t* candidates,
                std::size_t m, CellTerms& t);

// For tests: the twins of the first step of choosing a cell's candidates.
// For each of the `padded` entries (a multiple of four) given as three
// channel arrays, least[k] = its least squared distance to the cell whose
// low corner is `low`; returns the reach, the smallest of the entries'
// greatest squared distances to the cell. The arrays and `least` are
// 16-byte aligned; a channel value is below 8192, so every square fits 32
// bits and every difference 16.
std::uint32_t select_reach_plain(const std::int32_t* red, const std::int32_t* green,
                                 const std::int32_t* blue, std::size_t padded, CellLow low,
                                 std::int32_t* least);
#if defined(__SSE2__)
std::uint32_t select_reach_sse2(const std::int32_t* red, const std::int32_t* green,
                                const std::int32_t* blue, std::size_t padded, CellLow low,
                                std::int32_t* least);
#endif

// For tests: the twins of a cell's table. out[q] = the palette index of the
// first in candidate order of the nearest of the n candidates (palette
// positions, 1 to 256) to the color at offset q of the cell of `t`, for
// every q below 512. `reach` bounds the distance of every answer; the SSE2
// twin works in 16 bits when it is below 0x7FFF and in 32 bits otherwise,
// the plain one does not read it.
void answer_cell_plain(const CellTerms& t, const ColorRecord* palette,
                       const std::uint8_t* candidates, std::size_t n, std::uint32_t reach,
                       std::uint8_t* out);
#if defined(__SSE2__)
void answer_cell_sse2(const CellTerms& t, const ColorRecord* palette,
                      const std::uint8_t* candidates, std::size_t n, std::uint32_t reach,
                      std::uint8_t* out);
#endif

// --- The pixel pass (pixel_pass.cpp)

// With diffusion the pass finds kWavefront scanlines together, a band: it
// reads their records (each once, in order) and finds a pixel of each in
// turn, each scanline one column behind the one above it, which has by
// then passed it all its errors. The chains of the scanlines then overlap
// instead of following one another.
// Eight, with what a scanline leaves the next carried in registers and the
// step written out for each scanline: four took 4-7% longer with -d and -s.
inline constexpr std::size_t kWavefront = 8;

// The two diffusions of the band, the same weights in the same order:
// kShifted (-d) carries each pixel's error in eighths and shifts the sum a
// pixel receives right by 3; kStable (-s) carries shares already divided,
// each truncated towards zero on its own, and adds their plain sum.
enum class Diffusion { kShifted, kStable };

// For tests: the twins of a band of kRows scanlines (1 to kWavefront) of w
// pixels with diffusion. colors[k * w + x] is pixel x of scanline k as red,
// green, blue and a zero byte; errors is an error row of w columns, each
// four 16-bit lanes (red, green, blue and zero), holding what the scanline
// above the band left, replaced by what the band's last scanline leaves;
// indices[k * w + x] receives the pixel's palette index; palette[i] is the
// lookup's entry i in lanes like an error's. With d the error of a pixel
// and d' that of the one on its left, the row below receives at the pixel's
// column 3 d + 2 d' (kShifted), or 3d/8 + 2d'/8, each truncated towards
// zero (kStable); no lane can overflow, as |d| is at most 255. The plain
// twin finds the scanlines one after another and reads the entries from
// the lookup, the SSE2 one as a wavefront.
template <std::size_t kRows, Diffusion kKind>
void diffused_band_plain(ColorLookup& lookup, std::size_t w, std::uint64_t* errors,
                         const std::uint32_t* colors, std::uint8_t* indices,
                         const std::uint64_t* palette);
#if defined(__SSE2__)
template <std::size_t kRows, Diffusion kKind>
void diffused_band_sse2(ColorLookup& lookup, std::size_t w, std::uint64_t* errors,
                        const std::uint32_t* colors, std::uint8_t* indices,
                        const std::uint64_t* palette);
#endif

}  // namespace palvex
