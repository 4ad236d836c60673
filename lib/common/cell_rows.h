#pragma once
// The scanline front end: the cell number and the place within the cell of
// each pixel of a scanline given as its red, green and blue planes.
#include <cstddef>
#include <cstdint>

namespace palvex {

// cells[x] = the cell of pixel x (red, green, blue top five bits, red
// highest) and offsets[x] its place in the cell (the low three bits, red
// highest), for x below n. Sixteen pixels at a time where the machine has
// SSE2, else as cells_and_offsets_plain.
void cells_and_offsets(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                       std::size_t n, std::uint16_t* cells, std::uint16_t* offsets);

// The same results one pixel at a time, on any machine.
void cells_and_offsets_plain(const std::uint8_t* red, const std::uint8_t* green,
                             const std::uint8_t* blue, std::size_t n, std::uint16_t* cells,
                             std::uint16_t* offsets);

// Only the cells, as cells_and_offsets gives them.
void cell_numbers(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                  std::size_t n, std::uint16_t* cells);

}  // namespace palvex
