// The histogram pass: counts every pixel of the input into its cell.
#include "quantize/histogram.h"

#include <cstdint>
#include <memory>
#include <new>

#include "common/cell_rows.h"
#include "common/cells.h"
#include "common/diagnostics.h"
#include "raw/raw_format.h"
#include "raw/raw_image.h"

namespace palvex {

Histogram::Histogram() {
  if (!cells.allocate(0)) fatal("Out of memory allocating histogram\n", 1);
}

void HistImage(RawImage& image, Histogram& histogram) {
  // The constructor read a whole header, so a file that lost it since then
  // has changed under us.
  raw_io::RecordReader reader(image.name, image.record_size(), image.height, "HistImage");

  // Counts gather in a flat table first, one increment per pixel without
  // the two pointer levels, and move into the histogram before they could
  // overflow and at the end of the pass. Each cell has a counter in each of
  // four lanes, side by side, and pixel x counts in lane x % 4: a run of
  // one cell then adds to four counters in turn, instead of every
  // increment waiting for the one before.
  constexpr std::size_t kLanes = 4;
  std::unique_ptr<std::uint32_t[]> local(new (std::nothrow) std::uint32_t[kCells * kLanes]());
  if (!local) fatal("Could not allocate local buffer in HistImage\n", -1);
  std::uint64_t pending = 0;
  auto move_counts = [&]() {
    for (unsigned r = 0; r < kCellsPerAxis; ++r)
      for (unsigned g = 0; g < kCellsPerAxis; ++g) {
        std::int64_t* row = histogram.cells.row(r, g);
        std::uint32_t* from = &local[cell_at(r, g, 0) * kLanes];
        for (std::size_t b = 0; b < kCellsPerAxis * kLanes; ++b) {
          row[b / kLanes] += from[b];
          from[b] = 0;
        }
      }
    pending = 0;
  };
  const std::size_t w = image.width;
  // The cells of a scanline, found many pixels at a time before counting.
  std::unique_ptr<std::uint16_t[]> cells(new (std::nothrow) std::uint16_t[w]);
  if (!cells) fatal("Could not allocate local buffer in HistImage\n", -1);
  for (std::uint32_t i = 0; i < image.height; ++i) {
    const std::uint8_t* record = reader.next();
    // A record that failed to read, or one missing or cut short.
    if (record == nullptr) {
      if (reader.failed()) fatal("Error reading file.\n", 2);
      fatal("Bad input file.\n", 1);
    }
    // A misnumbered record: the file is not a complete image.
    if (!raw_format::carries(record, i)) {
      reader.close();
      fatal("Bad input file.\n", 1);
    }
    cell_numbers(raw_format::red_plane(record, w), raw_format::green_plane(record, w),
                 raw_format::blue_plane(record, w), w, cells.get());
    std::size_t x = 0;
    for (; x + kLanes <= w; x += kLanes)
      for (std::size_t lane = 0; lane < kLanes; ++lane)
        ++local[std::size_t{cells[x + lane]} * kLanes + lane];
    for (; x < w; ++x) ++local[std::size_t{cells[x]} * kLanes + x % kLanes];
    pending += w;
    if (pending > UINT32_MAX - w) move_counts();
  }
  move_counts();
}

}  // namespace palvex
