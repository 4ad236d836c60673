// The .RAW input of a run: its header and the reading of its records, which
// palvex's three passes and palcut share. raw/raw_format.h has the layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/color_record.h"
#include "raw/raw_format.h"

namespace palvex {

class ColorLookup;

// RawImage::dither: which error diffusion the pixel pass does, if any.
// Both pass the same shares of a pixel's error (3/8 right, 3/8 below, 2/8
// below-right) in the same order. -d sums the eighths a pixel receives and
// shifts the sum right by 3; -s truncates each share towards zero on its
// own, so that an error too small for a share stays where it arose.
inline constexpr std::int16_t kNoDiffusion = 0;
inline constexpr std::int16_t kDiffusion = 1;        // -d
inline constexpr std::int16_t kStableDiffusion = 2;  // -s

// The one .RAW input of a run. The file is a 4-byte header (width, height,
// little-endian unsigned 16-bit) and one record per scanline: a 16-bit record
// number, then the red, green and blue planes of `width` bytes each. Each
// pass opens the file again by name and reads it in file order, so no pass
// holds the image: the histogram and representatives passes read through a
// RecordReader (kReadBytes of whole records at a time), the pixel pass reads
// its band of a few records with read_record.
class RawImage {
 public:
  // Opens `name`, reads the header and closes the file; ends the run when the
  // file cannot be opened or holds no whole header.
  RawImage(std::string name, std::int16_t dither);
  // Releases no buffer and touches no file: the pixel pass owns those.
  ~RawImage() = default;
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;

  // Bytes of one scanline record: record number plus three planes.
  std::size_t record_size() const { return raw_format::record_size(width); }

  std::string name;
  std::int16_t dither = kNoDiffusion;  // kDiffusion or kStableDiffusion with diffusion
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  // Fields of the pixel pass, set by start_pixels; the buffers they point
  // to belong to the pass.
  ColorLookup* lookup = nullptr;
  std::size_t position = 0;  // index in `record` of the next pixel's red byte
  std::uint8_t* record = nullptr;
  std::uint8_t* indices = nullptr;  // with diffusion: the index of each pixel of the record
  ColorRecord cache;
  // Kept for the design's names and read by nothing: the pixel pass keeps
  // its error rows (each column's errors as 16-bit red, green, blue and
  // zero) to itself. With diffusion start_pixels points all four at its
  // first two error rows, and end_pixels clears them.
  std::int16_t* cur_errors = nullptr;
  std::int16_t* next_errors = nullptr;
  std::int16_t* error_block1 = nullptr;
  std::int16_t* error_block2 = nullptr;
};

using ScanlineCallback = void (*)(std::uint16_t y, const std::uint8_t* red,
                                  const std::uint8_t* green, const std::uint8_t* blue,
                                  std::uint16_t width);

// Hands every scanline to `callback` in file order, y from 0 to height-1.
// A record that does not arrive whole ends the run ("Error reading file.").
void ReadImage(RawImage& image, ScanlineCallback callback);

// Reading a .RAW input: opening it, reading whole records, and the
// RecordReader through which palvex's histogram and representatives passes
// and palcut's statistics pass take the records in order.
namespace raw_io {
// Opens an input read-only, never creating anything; a directory opens but
// cannot be read as an image, so it is refused like a missing file. Ends the
// run with "Could not open NAME" (status 1) when it cannot be opened.
int open_input(const std::string& name);
// Opens `name` read-only and skips the header. Returns the descriptor, or -1
// when the file cannot be opened or its header cannot be read whole.
int open_past_header(const std::string& name);
// Reads up to `size` bytes, retrying short reads until the record is whole or
// the file ends. Returns the bytes read, or -1 on a read error.
long read_record(int fd, std::uint8_t* buffer, std::size_t size);
// The same, but the bytes read before a read error are returned too, with
// `failed` set: a pass that reads many records at a time still handles
// every whole record before the error, as one record at a time would. The
// pass's progress is left to the caller, which advances it record by
// record as one record at a time would.
std::size_t read_some(int fd, std::uint8_t* buffer, std::size_t size, bool& failed);
// Bytes a pass reads at a time, in whole records: fewer calls into the
// kernel than one record at a time, a buffer that stays in the cache.
constexpr std::size_t kReadBytes = std::size_t{256} * 1024;
// Records of `record_size` bytes in one read: as many as kReadBytes hold,
// at least one.
constexpr std::size_t records_per_read(std::size_t record_size) {
  return record_size >= kReadBytes ? 1 : kReadBytes / record_size;
}
void close_file(int fd);

// A pass's reading of the records in file order, as many whole records at a
// time as kReadBytes hold, its progress advanced record by record.
class RecordReader {
 public:
  // Opens the file past its header ("Error reading file.", status 2, when it
  // cannot be: the header was read whole before) and takes a buffer for the
  // first `records` records ("Could not allocate local buffer in PASS", -1).
  RecordReader(const std::string& name, std::size_t record_size, std::uint32_t records,
               const char* pass);
  // Reads on from an input that is already open and read into, which may
  // be a pipe that cannot be opened again: `fd` stands past the header and
  // the bytes `ahead`, which the records begin with. The reader takes `fd`
  // and closes it. Ends the run with `no_memory` (status -1) when there is
  // no memory for the buffer.
  RecordReader(int fd, std::span<const std::uint8_t> ahead, std::size_t record_size,
               std::uint32_t records, std::string_view no_memory);
  ~RecordReader() { close(); }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next whole record, or null when it failed to read (`failed()`) or is
  // missing or cut short; the file is closed then.
  const std::uint8_t* next();
  bool failed() const { return failed_; }
  void close();

 private:
  // The buffer, then `fd` as the reader's; without the buffer `fd` is closed
  // and the run ends with `no_memory`.
  RecordReader(int fd, std::size_t record_size, std::uint32_t records, std::string_view no_memory);
  // Up to `size` bytes, the ones read ahead first; fewer only at the end of
  // the file or at a read error (`failed_`).
  std::size_t fill(std::uint8_t* to, std::size_t size);

  int fd_ = -1;
  std::size_t size_;
  std::uint32_t left_;  // records not yet read
  std::size_t per_read_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t held_ = 0;  // whole records in the buffer
  std::size_t taken_ = 0;
  bool failed_ = false;
  std::vector<std::uint8_t> ahead_;  // read before the reader, not yet filled in
  std::size_t ahead_used_ = 0;
};
}  // namespace raw_io

}  // namespace palvex
