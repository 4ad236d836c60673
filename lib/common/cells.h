// The cell arithmetic: color space as 32x32x32 cells of 8x8x8 colors. A
// cell's number from a color or from its coordinates, its coordinates and
// low corner from a number, and a color's offset within its cell are
// defined here once, for every stage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/color_record.h"

namespace palvex {

// Cells per axis, and in all.
inline constexpr unsigned kCellsPerAxis = 32;
inline constexpr std::size_t kCells = std::size_t{kCellsPerAxis} * kCellsPerAxis * kCellsPerAxis;

// A channel's cell coordinate (its top five bits), and the first channel
// value of a coordinate.
constexpr unsigned cell_coord(unsigned value) { return value >> 3u; }
constexpr int cell_low(unsigned coord) { return static_cast<int>(coord * 8u); }

// The number of the cell at these coordinates: red highest, then green, then blue.
constexpr std::size_t cell_at(unsigned red, unsigned green, unsigned blue) {
  return std::size_t{red} << 10u | std::size_t{green} << 5u | blue;
}

// The cell of a color.
constexpr std::size_t cell_of(unsigned red, unsigned green, unsigned blue) {
  return cell_at(cell_coord(red), cell_coord(green), cell_coord(blue));
}
constexpr std::size_t cell_number(const ColorRecord& c) { return cell_of(c.red, c.green, c.blue); }

// A cell's coordinates from its number.
constexpr unsigned cell_red(std::size_t cell) { return static_cast<unsigned>(cell >> 10u); }
constexpr unsigned cell_green(std::size_t cell) { return static_cast<unsigned>(cell >> 5u & 31u); }
constexpr unsigned cell_blue(std::size_t cell) { return static_cast<unsigned>(cell & 31u); }

// A cell's low corner: the least red, green and blue of its colors.
struct CellLow {
  int red = 0;
  int green = 0;
  int blue = 0;
};
constexpr CellLow cell_low_corner(std::size_t cell) {
  return {cell_low(cell_red(cell)), cell_low(cell_green(cell)), cell_low(cell_blue(cell))};
}

// A color's place within its cell: red, green and blue low three bits as
// one number, red highest; 512 places.
inline constexpr std::size_t kOffsetsPerCell = 512;
constexpr std::size_t offset_of(unsigned red, unsigned green, unsigned blue) {
  return (std::size_t{red} & 7u) << 6u | (std::size_t{green} & 7u) << 3u | (std::size_t{blue} & 7u);
}
constexpr std::size_t offset_in_cell(const ColorRecord& c) {
  return offset_of(c.red, c.green, c.blue);
}

// An offset's red, green and blue places, 0 to 7 each.
constexpr unsigned offset_red(std::size_t offset) { return static_cast<unsigned>(offset >> 6u); }
constexpr unsigned offset_green(std::size_t offset) {
  return static_cast<unsigned>(offset >> 3u & 7u);
}
constexpr unsigned offset_blue(std::size_t offset) { return static_cast<unsigned>(offset & 7u); }

// The color of a cell and an offset in it.
constexpr ColorRecord cell_color(std::size_t cell, std::size_t offset) {
  const CellLow low = cell_low_corner(cell);
  return ColorRecord(static_cast<std::uint8_t>(low.red + static_cast<int>(offset_red(offset))),
                     static_cast<std::uint8_t>(low.green + static_cast<int>(offset_green(offset))),
                     static_cast<std::uint8_t>(low.blue + static_cast<int>(offset_blue(offset))));
}

// The same for a color packed as red | green << 8 | blue << 16, as the
// diffusing pixel pass holds it: the shifts and masks of cell_of and
// offset_of at once.
constexpr std::size_t packed_cell(std::uint32_t c) {
  return (c & 0xF8u) << 7u | (c >> 6u & 0x3E0u) | (c >> 19u & 0x1Fu);
}
constexpr std::size_t packed_offset(std::uint32_t c) {
  return (c & 7u) << 6u | (c >> 5u & 0x38u) | (c >> 16u & 7u);
}

}  // namespace palvex
