// The cell arithmetic's SIMD front end: the cells and offsets of many pixels
// at once, each pixel given by its bytes in a red, a green and a blue plane.
#pragma once
#include <cstddef>
#include <cstdint>

namespace palvex {

// Each kernel here has a plain twin, compiled in every build, and an SSE2
// twin, compiled in a build for SSE2, with the same signature and the same
// results; the public name is the SSE2 twin in a build for SSE2, else the
// plain one, chosen when the library is compiled.

// For tests: the twins of cells_and_offsets. The plain one takes a pixel at
// a time; the SSE2 one sixteen, and the last n % 16 as the plain one does.
void cells_and_offsets_plain(const std::uint8_t* red, const std::uint8_t* green,
                             const std::uint8_t* blue, std::size_t n, std::uint16_t* cells,
                             std::uint16_t* offsets);
#if defined(__SSE2__)
void cells_and_offsets_sse2(const std::uint8_t* red, const std::uint8_t* green,
                            const std::uint8_t* blue, std::size_t n, std::uint16_t* cells,
                            std::uint16_t* offsets);
#endif

// For tests: the twins of cell_numbers, as those of cells_and_offsets.
void cell_numbers_plain(const std::uint8_t* red, const std::uint8_t* green,
                        const std::uint8_t* blue, std::size_t n, std::uint16_t* cells);
#if defined(__SSE2__)
void cell_numbers_sse2(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                       std::size_t n, std::uint16_t* cells);
#endif

// cells_and_offsets(red, green, blue, n, cells, offsets): cells[x] = the
// cell of pixel x (red, green, blue top five bits, red highest) and
// offsets[x] its place in the cell (the low three bits, red highest), for x
// below n.
// cell_numbers(red, green, blue, n, cells): only the cells, as
// cells_and_offsets gives them.
#if defined(__SSE2__)
inline constexpr auto& cells_and_offsets = cells_and_offsets_sse2;
inline constexpr auto& cell_numbers = cell_numbers_sse2;
#else
inline constexpr auto& cells_and_offsets = cells_and_offsets_plain;
inline constexpr auto& cell_numbers = cell_numbers_plain;
#endif

}  // namespace palvex
