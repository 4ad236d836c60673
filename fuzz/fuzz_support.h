// Helpers shared by the fuzz targets and their replay driver.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fuzzsupport {

// Prints what the target found and aborts, which libFuzzer and the replay
// driver both take as a failed input.
[[noreturn]] [[gnu::format(printf, 1, 2)]] inline void finding(const char* format, ...) {
  // Straight to the descriptor: the stdio stream may be captured just now.
  ::dprintf(STDERR_FILENO, "FINDING: ");
  std::va_list args;
  va_start(args, format);
  ::vdprintf(STDERR_FILENO, format, args);
  va_end(args);
  ::dprintf(STDERR_FILENO, "\n");
  std::abort();
}

// One scratch directory per process, in memory where the machine offers it:
// several fuzzing workers each get their own and leave nothing behind.
inline const std::string& scratch_dir() {
  // Never destroyed: the exit handler that removes the directory runs after
  // the destructors of function-local statics.
  static const std::string* dir = [] {
    std::string base = "/dev/shm";
    if (::access(base.c_str(), W_OK) != 0) {
      const char* tmp = std::getenv("TMPDIR");
      base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string pattern = base + "/palvex-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      finding("cannot make a scratch directory in %s", base.c_str());
    return new std::string(pattern);
  }();
  static const bool cleanup_registered = std::atexit([] {
                                           std::error_code ignored;
                                           std::filesystem::remove_all(*dir, ignored);
                                         }) == 0;
  (void)cleanup_registered;
  return *dir;
}

// Newlines shown as \n, so a message reads on one line of a report.
inline std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    finding("cannot write scratch file %s", path.c_str());
}

// The whole file; `exists` tells a missing file from an empty one.
inline std::vector<std::uint8_t> read_bytes(const std::string& path, bool* exists = nullptr) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (exists != nullptr) *exists = f != nullptr;
  if (f == nullptr) return bytes;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// Splits text into lines, each with its newline; a last line without one is
// kept as it is.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace fuzzsupport
