/*
 * Takes an image's width and height from its 4-byte header and hands its scanlines, in file order,
 * to a callback. The constructor closes the file once the header is read; ReadImage opens it again
 * by name, past those bytes. Both read through read_some, which loops over short reads, so a count
 * below the size asked for means end of file or an error, and either ends the run.
 */
#include "raw_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "fatal.h"
#include "progress.h"

namespace palvex {

namespace raw_io {

int open_input(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be ruled out here.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fatal("Could not open " + name + "\n", 1);
  return fd;
}

int open_past_header(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::uint8_t header[4];
  if (read_record(fd, header, sizeof header) != 4) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t read_some(int fd, std::uint8_t* buffer, std::size_t size, bool& failed) {
  failed = false;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      // A signal came before any byte arrived: done still holds, and the read is repeated.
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
  pass_progress::advance(done);
  return failed ? -1 : static_cast<long>(done);
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace raw_io

RawImage::RawImage(std::string file_name, std::int16_t dither_flag) : name(std::move(file_name)) {
  const int fd = raw_io::open_input(name);
  std::uint8_t header[4];
  long got = raw_io::read_record(fd, header, sizeof header);
  ::close(fd);
  if (got != 4) fatal("Bad input file.\n", 1);
  // Low byte first: 0x40 0x01 gives 320.
  width = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
  height = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
  dither = dither_flag;
}

void ReadImage(RawImage& image, ScanlineCallback callback) {
  const std::size_t size = image.record_size();
  const std::size_t per_read =
      std::min<std::size_t>(raw_io::records_per_read(size), std::max<std::size_t>(image.height, 1));
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[per_read * size]);
  if (!buffer) fatal("Could not allocate local buffer in ReadImage\n", -1);
  int fd = raw_io::open_past_header(image.name);
  if (fd < 0) fatal("Error reading file.\n", 2);
  const std::size_t w = image.width;
  for (std::uint32_t y = 0; y < image.height;) {
    const std::size_t want = std::min<std::size_t>(per_read, image.height - y);
    bool failed = false;
    const std::size_t got = raw_io::read_some(fd, buffer.get(), want * size, failed);
    // Complete records ahead of a cut are still delivered: at width 100 a record has 302 bytes, so
    // 700 bytes give two callbacks, then the error.
    const std::size_t whole = got / size;
    for (std::size_t k = 0; k < whole; ++k, ++y) {
      pass_progress::advance(size);
      const std::uint8_t* record = buffer.get() + k * size;
      // The planes follow two skipped bytes. The next read overwrites the buffer, so the pointers
      // hold only during the call.
      callback(static_cast<std::uint16_t>(y), record + 2, record + 2 + w, record + 2 + 2 * w,
               image.width);
    }
    if (whole < want) {
      pass_progress::advance(got - whole * size);
      // Closed first, as fatal does not return here.
      raw_io::close_file(fd);
      fatal("Error reading file.\n", 2);
    }
  }
  raw_io::close_file(fd);
}

}  // namespace palvex
