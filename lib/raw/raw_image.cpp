// The .RAW input: its header, read once, and the reading of its records,
// one read at a time (read_record) or many whole records at a time
// (RecordReader).
#include "raw/raw_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "common/diagnostics.h"
#include "common/progress.h"

namespace palvex {

namespace raw_io {

int open_input(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // open() with O_RDONLY succeeds on a directory and only a later read would fail, so a directory
  // is turned away here with the same message as a file that cannot be opened.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fatal("Could not open " + name + "\n", 1);
  return fd;
}

// Leaves the descriptor at the first scanline record. Failure comes back as -1 rather than through
// fatal(), so the caller chooses the message.
int open_past_header(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::uint8_t header[raw_format::kHeaderBytes];
  if (read_record(fd, header, sizeof header) != static_cast<long>(sizeof header)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because read() may return fewer bytes than asked for before the end of the file. A result
// below `size` with `failed` false therefore means end of file; with `failed` true, the bytes that
// came before the error are still counted.
std::size_t read_some(int fd, std::uint8_t* buffer, std::size_t size, bool& failed) {
  failed = false;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

long read_record(int fd, std::uint8_t* buffer, std::size_t size) {
  bool failed = false;
  const std::size_t done = read_some(fd, buffer, size, failed);
  // Progress counts the bytes that arrived even when the read then failed.
  pass_progress::advance(done);
  return failed ? -1 : static_cast<long>(done);
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

// Takes over `fd`: it is closed here if the buffer cannot be had, and by close() later. The buffer
// holds at least one record's space even for zero records, and no more records than the image has.
RecordReader::RecordReader(int fd, std::size_t record_size, std::uint32_t records,
                           std::string_view no_memory)
    : size_(record_size),
      left_(records),
      per_read_(
          std::min<std::size_t>(records_per_read(record_size), std::max<std::size_t>(records, 1))) {
  buffer_.reset(new (std::nothrow) std::uint8_t[per_read_ * size_]);
  if (!buffer_) {
    close_file(fd);
    fatal(no_memory, -1);
  }
  fd_ = fd;
}

// Delegates with -1 so that the buffer is allocated before the file is opened; close_file ignores
// the negative descriptor if that allocation fails.
RecordReader::RecordReader(const std::string& name, std::size_t record_size, std::uint32_t records,
                           const char* pass)
    : RecordReader(-1, record_size, records,
                   std::string("Could not allocate local buffer in ") + pass + "\n") {
  fd_ = open_past_header(name);
  if (fd_ < 0) fatal("Error reading file.\n", 2);
}

RecordReader::RecordReader(int fd, std::span<const std::uint8_t> ahead, std::size_t record_size,
                           std::uint32_t records, std::string_view no_memory)
    : RecordReader(fd, record_size, records, no_memory) {
  // Bytes the caller already took from `fd` are copied, and fill() hands them out before it reads
  // on from the descriptor.
  ahead_.assign(ahead.begin(), ahead.end());
}

std::size_t RecordReader::fill(std::uint8_t* to, std::size_t size) {
  const std::size_t from_ahead = std::min(size, ahead_.size() - ahead_used_);
  std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(ahead_used_), from_ahead, to);
  ahead_used_ += from_ahead;
  return from_ahead + read_some(fd_, to + from_ahead, size - from_ahead, failed_);
}

// The pointer returned stays good only until a later call refills the buffer.
const std::uint8_t* RecordReader::next() {
  if (taken_ == held_) {
    if (left_ == 0 || fd_ < 0) {
      close();
      return nullptr;
    }
    const std::size_t want = std::min<std::size_t>(per_read_, left_);
    const std::size_t got = fill(buffer_.get(), want * size_);
    // Only whole records are handed out: with 302-byte records and 10 wanted, 1000 bytes give 3
    // records, and the 94 left over go to progress alone.
    held_ = got / size_;
    taken_ = 0;
    left_ -= static_cast<std::uint32_t>(held_);
    if (held_ < want) {
      // What came of the record that did not: the pass's progress counts it.
      pass_progress::advance(got - held_ * size_);
      // After a short read nothing more is read; the whole records held are still returned, then
      // null.
      left_ = 0;
      if (held_ == 0) {
        close();
        return nullptr;
      }
    }
  }
  pass_progress::advance(size_);
  const std::uint8_t* record = buffer_.get() + taken_++ * size_;
  return record;
}

void RecordReader::close() {
  close_file(fd_);
  // Makes a second close() harmless and next() return null once the buffer is used up.
  fd_ = -1;
}

}  // namespace raw_io

RawImage::RawImage(std::string file_name, std::int16_t dither_flag) : name(std::move(file_name)) {
  const int fd = raw_io::open_input(name);
  std::uint8_t header[raw_format::kHeaderBytes];
  const long got = raw_io::read_record(fd, header, sizeof header);
  ::close(fd);
  if (got != static_cast<long>(sizeof header)) fatal("Bad input file.\n", 1);
  const raw_format::Header sizes = raw_format::decode_header(header);
  width = sizes.width;
  height = sizes.height;
  dither = dither_flag;
}

void ReadImage(RawImage& image, ScanlineCallback callback) {
  raw_io::RecordReader reader(image.name, image.record_size(), image.height, "ReadImage");
  const std::size_t w = image.width;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* record = reader.next();
    if (record == nullptr) {
      reader.close();
      fatal("Error reading file.\n", 2);
    }
    // The planes point into the reader's buffer, so the callback must copy whatever it needs to
    // keep.
    callback(static_cast<std::uint16_t>(y), raw_format::red_plane(record, w),
             raw_format::green_plane(record, w), raw_format::blue_plane(record, w), image.width);
  }
}

}  // namespace palvex
