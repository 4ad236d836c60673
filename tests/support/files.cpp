// Temporary directories, whole files, snapshots and FIFOs for tests.
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace testsupport {

namespace {

// The message comes from errno, so call this directly after the call that failed, before anything
// else can change it.
[[noreturn]] void fail_errno(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern += "/testsupport-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) fail_errno("cannot create", pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failure without throwing; an exception leaving a destructor
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_errno("cannot open", path);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) fail_errno("cannot read", path);
  return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail_errno("cannot create", path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a write that fails only then is caught by the check
  // below.
  out.close();
  if (!out) fail_errno("cannot write", path);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> folder_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

FileSnapshot snapshot(const std::filesystem::path& path) {
  FileSnapshot shot;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return shot;
  shot.exists = true;
  // One count of nanoseconds: 2 s and 5 ns give 2000000005.
  shot.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  shot.inode = st.st_ino;
  // Only a regular file is read: opening a FIFO here would wait for a writer.
  if (S_ISREG(st.st_mode)) shot.bytes = read_file(path);
  return shot;
}

void backdate(const std::filesystem::path& path) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec times[2] = {{now.tv_sec - 86400, 0}, {now.tv_sec - 86400, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail_errno("cannot set the time of", path);
}

Fifo::Fifo(std::filesystem::path path) : path_(std::move(path)) {
  if (mkfifo(path_.c_str(), 0600) != 0) fail_errno("cannot create the FIFO", path_);
}

Fifo::~Fifo() { close_writer(); }

bool Fifo::wait_for_reader(std::chrono::milliseconds timeout) {
  // A write end left from an earlier call would be lost when fd_ is overwritten, and would keep a
  // reader from meeting the end of the input.
  close_writer();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // The open had to be non-blocking to fail with ENXIO while there is no reader. Clearing the
    // flag makes later writes wait for room in the pipe instead of failing with EAGAIN.
    if (fd_ >= 0) return fcntl(fd_, F_SETFL, 0) == 0;
    if (errno != ENXIO) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool Fifo::send_and_close(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  // A pipe may take only part of the data in one write, so each round goes on from sent. Without a
  // write end nothing is sent, and the result is true only for empty bytes.
  while (fd_ >= 0 && sent < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close_writer();
  return sent == bytes.size();
}

void Fifo::close_writer() {
  if (fd_ >= 0) close(fd_);
  // Marks the end as closed, so a second call does not close a descriptor number that may be in
  // use again.
  fd_ = -1;
}

}  // namespace testsupport
