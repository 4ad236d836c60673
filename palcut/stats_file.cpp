// The statistics file: its writer, and its reader, which checks the whole
// file before it adds a cell's figures to the run's.
#include "stats_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/cells.h"
#include "common/diagnostics.h"
#include "crc32.h"
#include "raw/raw_image.h"

namespace palcut {
namespace {

using palvex::fatal;

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8u | std::uint32_t{p[2]} << 16u |
         std::uint32_t{p[3]} << 24u;
}
std::uint64_t get64(const std::uint8_t* p) {
  return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32u;
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Reads a statistics file in blocks, carrying the check value over every
// byte taken before the check value itself: a block's bytes are summed in
// one run, up to where they were taken, when the block is used up or the
// value is asked for. The bytes read to tell the file's kind are the first
// block.
class StatsReader {
 public:
  StatsReader(const std::string& name, int fd, std::span<const std::uint8_t> first)
      : name_(name), fd_(fd), end_(std::min(first.size(), block_.size())) {
    std::copy_n(first.begin(), end_, block_.begin());
  }

  // Up to `size` bytes; fewer only at the end of the file.
  std::size_t take(std::uint8_t* to, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (pos_ == end_) {
        sum_taken();
        end_ = read_block();
        pos_ = summed_ = 0;
        if (end_ == 0) break;
      }
      const std::size_t n = std::min(size - done, end_ - pos_);
      std::memcpy(to + done, block_.data() + pos_, n);
      pos_ += n;
      done += n;
    }
    return done;
  }
  // The check value of every byte taken so far.
  std::uint32_t crc() {
    sum_taken();
    return crc_;
  }

 private:
  // A whole block, fewer bytes only at the end of the file; a read error
  // ends the run.
  std::size_t read_block() {
    const long got = palvex::raw_io::read_record(fd_, block_.data(), block_.size());
    if (got < 0) fatal(name_ + ": Error reading file.\n", 2);
    return static_cast<std::size_t>(got);
  }
  void sum_taken() {
    crc_ = crc32(crc_, block_.data() + summed_, pos_ - summed_);
    summed_ = pos_;
  }

  const std::string& name_;
  int fd_;
  std::array<std::uint8_t, 65536> block_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t summed_ = 0;  // bytes of the block in crc_
  std::uint32_t crc_ = 0;
};

// True when `sum` is one that `count` pixels of cell coordinate `coord` on
// that channel can give: each pixel's channel lies in the cell's 8 values.
bool sum_fits(std::uint64_t sum, std::uint64_t count, unsigned coord) {
  const auto low = static_cast<std::uint64_t>(palvex::cell_low(coord));
  return sum >= low * count && sum <= (low + 7u) * count;
}

}  // namespace

bool starts_stats_file(std::span<const std::uint8_t> first) {
  return first.size() == sizeof kStatsMagic &&
         std::memcmp(first.data(), kStatsMagic, sizeof kStatsMagic) == 0;
}

void add_stats_file(const std::string& name, int fd, std::span<const std::uint8_t> first,
                    CellStats& stats) {
  auto bad = [&name](const std::string& why) {
    fatal(name + ": bad statistics file: " + why + "\n", 1);
  };
  StatsReader reader(name, fd, first);
  std::uint8_t head[16];
  if (reader.take(head, sizeof head) != sizeof head) bad("cut short");
  const std::uint32_t version = get32(head + 8);
  if (version != kStatsVersion)
    bad("version " + std::to_string(version) + ", not " + std::to_string(kStatsVersion));
  const std::uint32_t cells = get32(head + 12);
  if (cells > CellStats::kCells) bad("more than " + std::to_string(CellStats::kCells) + " cells");

  // A fault in the cells is told only once the check value shows that the
  // file is as it was written: a damaged file is reported as damaged.
  std::string fault;
  bool overflow = false;
  std::int64_t previous = -1;
  std::uint8_t entry[kStatsCellSize];
  for (std::uint32_t k = 0; k < cells; ++k) {
    if (reader.take(entry, sizeof entry) != sizeof entry) bad("cut short");
    if (!fault.empty() || overflow) continue;
    const std::uint32_t index = get32(entry);
    const CellSums sums{get64(entry + 4), get64(entry + 12), get64(entry + 20), get64(entry + 28)};
    if (index >= CellStats::kCells || static_cast<std::int64_t>(index) <= previous) {
      fault = "cell " + std::to_string(index) + " out of order";
    } else if (sums.count == 0 || sums.count > CellStats::kMaxPixels ||
               !sum_fits(sums.red, sums.count, palvex::cell_red(index)) ||
               !sum_fits(sums.green, sums.count, palvex::cell_green(index)) ||
               !sum_fits(sums.blue, sums.count, palvex::cell_blue(index))) {
      fault = "cell " + std::to_string(index) + " holds sums its count cannot give";
    } else if (!stats.reserve(sums.count)) {
      overflow = true;
    } else {
      stats.add(index, sums);
      previous = index;
    }
  }
  const std::uint32_t computed = reader.crc();
  std::uint8_t check[4];
  if (reader.take(check, sizeof check) != sizeof check) bad("cut short");
  if (get32(check) != computed) bad("check value does not match");
  std::uint8_t more = 0;
  if (reader.take(&more, 1) != 0) bad("bytes after its end");
  if (!fault.empty()) bad(fault);
  if (overflow) too_many_pixels(name);
}

bool write_stats_file(std::FILE* out, const CellStats& stats) {
  std::uint32_t cells = 0;
  for (std::size_t i = 0; i < CellStats::kCells; ++i)
    if (stats.cell(i).count != 0) ++cells;
  std::uint8_t head[16];
  std::memcpy(head, kStatsMagic, sizeof kStatsMagic);
  put32(head + 8, kStatsVersion);
  put32(head + 12, cells);
  std::uint32_t crc = crc32(0, head, sizeof head);
  bool ok = std::fwrite(head, 1, sizeof head, out) == sizeof head;
  for (std::size_t i = 0; i < CellStats::kCells && ok; ++i) {
    const CellSums& s = stats.cell(i);
    if (s.count == 0) continue;
    std::uint8_t entry[kStatsCellSize];
    put32(entry, static_cast<std::uint32_t>(i));
    put64(entry + 4, s.count);
    put64(entry + 12, s.red);
    put64(entry + 20, s.green);
    put64(entry + 28, s.blue);
    crc = crc32(crc, entry, sizeof entry);
    ok = std::fwrite(entry, 1, sizeof entry, out) == sizeof entry;
  }
  std::uint8_t check[4];
  put32(check, crc);
  return ok && std::fwrite(check, 1, sizeof check, out) == sizeof check;
}

}  // namespace palcut
