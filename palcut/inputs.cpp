// Telling an input's kind, and the statistics pass over a .RAW image: every
// pixel's channels added to its cell's count and sums.
#include "inputs.h"

#include <array>
#include <memory>
#include <new>
#include <span>

#include "common/cells.h"
#include "common/diagnostics.h"
#include "quantize/cell_sums.h"
#include "raw/raw_format.h"
#include "raw/raw_image.h"
#include "stats_file.h"

namespace palcut {
namespace {

using palvex::fatal;
namespace raw_format = palvex::raw_format;
namespace raw_io = palvex::raw_io;

// An open input, closed when its reading ends unless the descriptor was
// handed on.
class OpenInput {
 public:
  explicit OpenInput(int descriptor) : fd_(descriptor) {}
  ~OpenInput() { raw_io::close_file(fd_); }
  OpenInput(const OpenInput&) = delete;
  OpenInput& operator=(const OpenInput&) = delete;

  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A .RAW image, whose first bytes `first` were read from `input`: every
// record is checked as the converter's histogram pass checks it, record i
// carrying scanline number i, and read through the converter's reader; then
// an image of no pixels is refused.
void add_image(const std::string& name, OpenInput& input, std::span<const std::uint8_t> first,
               CellStats& stats) {
  if (first.size() < raw_format::kHeaderBytes) fatal(name + ": Bad input file.\n", 1);
  const raw_format::Header header = raw_format::decode_header(first.data());
  const std::size_t width = header.width;
  if (!stats.reserve(std::uint64_t{width} * header.height)) too_many_pixels(name);

  raw_io::RecordReader reader(input.release(), first.subspan(raw_format::kHeaderBytes),
                              raw_format::record_size(width), header.height,
                              "Out of memory for a scanline of " + name + "\n");
  palvex::CellSumsAdder sums;
  for (std::size_t i = 0; i < header.height; ++i) {
    const std::uint8_t* record = reader.next();
    if (record == nullptr && reader.failed()) fatal(name + ": Error reading file.\n", 2);
    // A record missing, cut short or misnumbered: the file is not a
    // complete image.
    if (record == nullptr || !raw_format::carries(record, i))
      fatal(name + ": Bad input file.\n", 1);
    sums.add_scanline(raw_format::red_plane(record, width), raw_format::green_plane(record, width),
                      raw_format::blue_plane(record, width), width, stats.table());
  }
  // A complete image, yet nothing to count: an input that adds nothing is
  // no image to make a palette of, but most likely a damaged file, such as
  // a statistics file whose first bytes were changed.
  if (width == 0 || header.height == 0) fatal(name + ": the image has no pixels\n", 1);
  sums.move_into(stats.table());
}

}  // namespace

void add_input(const std::string& name, CellStats& stats) {
  OpenInput input(raw_io::open_input(name));
  // The first bytes are read from the open input and handed on with it,
  // never read again by name: the input may be a pipe.
  std::array<std::uint8_t, sizeof kStatsMagic> first{};
  const long got = raw_io::read_record(input.fd(), first.data(), first.size());
  if (got < 0) fatal(name + ": Error reading file.\n", 2);
  const std::span<const std::uint8_t> read(first.data(), static_cast<std::size_t>(got));
  if (starts_stats_file(read))
    add_stats_file(name, input.fd(), read, stats);
  else
    add_image(name, input, read, stats);
}

}  // namespace palcut
