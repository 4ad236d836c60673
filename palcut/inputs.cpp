#include "inputs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "common/cells.h"
#include "common/diagnostics.h"
#include "raw/raw_image.h"

namespace palcut {
namespace {

using palvex::fatal;

// Eight tables: table k gives the CRC of a byte followed by k zero bytes,
// so eight bytes are taken in one step.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1u) : c >> 1u;
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t n = 0; n < 256; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8u) ^ tables[0][tables[k - 1][n] & 0xFFu];
  return tables;
}
constexpr CrcTables kCrc = make_crc_tables();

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

// An open input and the bytes read from it to tell its kind, which the
// reader of that kind takes before it reads on.
class Input {
 public:
  Input(std::string file_name, int descriptor) : name(std::move(file_name)), fd(descriptor) {}
  ~Input() { palvex::raw_io::close_file(fd); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads up to `size` bytes, fewer only at the end of the file; a read
  // error ends the run.
  std::size_t read(std::uint8_t* to, std::size_t size) {
    const std::size_t from_prefix = std::min(size, prefix_size - prefix_used);
    std::memcpy(to, prefix.data() + prefix_used, from_prefix);
    prefix_used += from_prefix;
    if (from_prefix == size) return size;
    const long got = palvex::raw_io::read_record(fd, to + from_prefix, size - from_prefix);
    if (got < 0) fatal(name + ": Error reading file.\n", 2);
    return from_prefix + static_cast<std::size_t>(got);
  }

  // The first bytes, read again by the next read.
  void peek() {
    prefix_size = read(prefix.data(), prefix.size());
    prefix_used = 0;
  }
  bool has_magic() const {
    return prefix_size == sizeof kStatsMagic &&
           std::memcmp(prefix.data(), kStatsMagic, sizeof kStatsMagic) == 0;
  }

  const std::string name;

 private:
  int fd;
  std::array<std::uint8_t, sizeof kStatsMagic> prefix{};
  std::size_t prefix_size = 0;
  std::size_t prefix_used = 0;
};

[[noreturn]] void too_many_pixels(const std::string& name) {
  fatal(name + ": more than 2^55 pixels in all the inputs\n", 1);
}

// Counts and sums in 32-bit fields first, two to a 64-bit word so that a
// pixel costs two additions, and into the 64-bit table before a field could
// overflow and at the end of the image.
class LocalSums {
 public:
  LocalSums() : sums_(new (std::nothrow) Entry[CellStats::kCells]()) {
    if (!sums_) fatal("Out of memory allocating the cell table\n", 1);
  }

  void add_scanline(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                    std::size_t width, CellStats& stats) {
    if (pending_ + width > kMaxPending) move_into(stats);
    Entry* sums = sums_.get();
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t r = red[x], g = green[x], b = blue[x];
      Entry& e = sums[palvex::cell_of(r, g, b)];
      e.red_green += std::uint64_t{g} << 32u | r;
      e.blue_count += std::uint64_t{1} << 32u | b;
    }
    pending_ += width;
  }

  void move_into(CellStats& stats) {
    for (std::size_t i = 0; i < CellStats::kCells; ++i) {
      Entry& e = sums_[i];
      if (e.blue_count != 0)
        stats.add(i, CellSums{e.blue_count >> 32u, e.red_green & UINT32_MAX, e.red_green >> 32u,
                              e.blue_count & UINT32_MAX});
      e = Entry{};
    }
    pending_ = 0;
  }

 private:
  // The low half of each word is one field, the high half the other.
  struct Entry {
    std::uint64_t red_green;
    std::uint64_t blue_count;
  };
  // Pixels of 255 that a 32-bit field holds.
  static constexpr std::uint64_t kMaxPending = UINT32_MAX / 255;

  std::unique_ptr<Entry[]> sums_;
  std::uint64_t pending_ = 0;
};

// A .RAW image: every record is checked as the converter's histogram pass
// checks it, record i carrying scanline number i.
void add_raw(Input& input, CellStats& stats) {
  std::uint8_t header[4];
  if (input.read(header, sizeof header) != sizeof header)
    fatal(input.name + ": Bad input file.\n", 1);
  const std::size_t width = header[0] | std::size_t{header[1]} << 8u;
  const std::size_t height = header[2] | std::size_t{header[3]} << 8u;
  if (!stats.reserve(std::uint64_t{width} * height)) too_many_pixels(input.name);

  const std::size_t length = 3 * width + 2;
  std::unique_ptr<std::uint8_t[]> record(new (std::nothrow) std::uint8_t[length]);
  if (!record) fatal("Out of memory for a scanline of " + input.name + "\n", -1);
  LocalSums sums;
  const std::uint8_t* red = record.get() + 2;
  for (std::size_t i = 0; i < height; ++i) {
    // A record missing, cut short or misnumbered: the file is not a
    // complete image.
    if (input.read(record.get(), length) != length ||
        static_cast<std::size_t>(record[0] | record[1] << 8u) != i)
      fatal(input.name + ": Bad input file.\n", 1);
    sums.add_scanline(red, red + width, red + 2 * width, width, stats);
  }
  sums.move_into(stats);
}

// Reads a statistics file in blocks, carrying the check value over every
// byte taken before the check value itself: a block's bytes are summed in
// one run, up to where they were taken, when the block is used up or the
// value is asked for.
class StatsReader {
 public:
  explicit StatsReader(Input& input) : input_(input) {}

  // Up to `size` bytes; fewer only at the end of the file.
  std::size_t take(std::uint8_t* to, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (pos_ == end_) {
        sum_taken();
        end_ = input_.read(block_.data(), block_.size());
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
  void sum_taken() {
    crc_ = crc32(crc_, block_.data() + summed_, pos_ - summed_);
    summed_ = pos_;
  }

  Input& input_;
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

void add_stats(Input& input, CellStats& stats) {
  const std::string& name = input.name;
  auto bad = [&name](const std::string& why) {
    fatal(name + ": bad statistics file: " + why + "\n", 1);
  };
  StatsReader reader(input);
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

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  crc = ~crc;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint32_t low = crc ^ get32(bytes + i);
    const std::uint32_t high = get32(bytes + i + 4);
    crc = kCrc[7][low & 0xFFu] ^ kCrc[6][(low >> 8u) & 0xFFu] ^ kCrc[5][(low >> 16u) & 0xFFu] ^
          kCrc[4][low >> 24u] ^ kCrc[3][high & 0xFFu] ^ kCrc[2][(high >> 8u) & 0xFFu] ^
          kCrc[1][(high >> 16u) & 0xFFu] ^ kCrc[0][high >> 24u];
  }
  for (; i < size; ++i) crc = kCrc[0][(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8u);
  return ~crc;
}

void add_input(const std::string& name, CellStats& stats) {
  Input input(name, palvex::raw_io::open_input(name));
  input.peek();
  if (input.has_magic())
    add_stats(input, stats);
  else
    add_raw(input, stats);
}

bool write_stats(std::FILE* out, const CellStats& stats) {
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
