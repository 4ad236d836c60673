#include "raw_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

long read_record(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  pass_progress::advance(done);
  return static_cast<long>(done);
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
  width = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
  height = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
  dither = dither_flag;
}

void ReadImage(RawImage& image, ScanlineCallback callback) {
  const std::size_t size = image.record_size();
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) fatal("Could not allocate local buffer in ReadImage\n", -1);
  int fd = raw_io::open_past_header(image.name);
  if (fd < 0) fatal("Error reading file.\n", 2);
  const std::size_t w = image.width;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (raw_io::read_record(fd, buffer.get(), size) != static_cast<long>(size)) {
      raw_io::close_file(fd);
      fatal("Error reading file.\n", 2);
    }
    callback(static_cast<std::uint16_t>(y), buffer.get() + 2, buffer.get() + 2 + w,
             buffer.get() + 2 + 2 * w, image.width);
  }
  raw_io::close_file(fd);
}

}  // namespace palvex
