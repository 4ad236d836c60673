// A plain model of how palvex maps pixels to palette entries, with and without error diffusion:
// the one reference that the pixel pass's tests, whole conversions and the conversion fuzz
// target are held to. It keeps every error and searches the whole palette, for clarity, not
// speed.
#pragma once

#include <cstdint>
#include <vector>

#include "common/color_record.h"
#include "support/raw.h"

namespace testsupport {

// The entry nearest to the color by squared distance, found by a scan of the whole palette in
// its order (search order): of equally near entries the first. Throws std::invalid_argument
// for an empty palette.
const palvex::ColorRecord& nearest_entry(const std::vector<palvex::ColorRecord>& palette, int red,
                                         int green, int blue);

// Which diffusion: none, -d's or -s's.
enum class Diffusion { kNone, kShifted, kStable };

// Every pixel's palette index, row by row, as a conversion must give them.
//
// Without diffusion each pixel takes its nearest entry, except the run of pixels at the start
// of the image that have the color of the entry of index 0: those take index 0 even where an
// earlier entry has the same color.
//
// With diffusion a pixel first takes on the errors carried to it, then takes that color's
// nearest entry, and its error (that color minus the entry's, per channel) goes 3/8 to the
// pixel on the right, 3/8 to the one below and 2/8 to the one below on the right; nothing goes
// beyond the right edge, and the shares of the last row go nowhere.
//
// kShifted (-d): the shares are kept in eighths; their sum per channel, divided by 8 rounding
// towards minus infinity (an arithmetic shift right by 3), is added to the channel and the
// result clamped to 0..255.
//
// kStable (-s): each share is divided on its own, truncated towards zero (3/8 of 2 is 0, 3/8 of
// -3 is -1); the plain sum of the shares is added to the channel and the result clamped to
// 0..255.
//
// Throws std::invalid_argument when the palette has no entry of index 0.
std::vector<std::uint8_t> mapped_indices(const Image& image,
                                         const std::vector<palvex::ColorRecord>& palette,
                                         Diffusion diffusion);
// The same, -d's diffusion when `diffuse`, none otherwise.
std::vector<std::uint8_t> mapped_indices(const Image& image,
                                         const std::vector<palvex::ColorRecord>& palette,
                                         bool diffuse);

}  // namespace testsupport
