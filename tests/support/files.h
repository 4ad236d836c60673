// Temporary directories and whole-file helpers for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory itself.
  const std::filesystem::path& path() const { return path_; }
  // A path inside the directory.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Creates or replaces a file with exactly these bytes; throws on failure.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

// True when a directory entry of that name exists (a dangling symbolic link counts).
bool file_exists(const std::filesystem::path& path);

// The names of the entries in a folder, not those in its subfolders: what a run left there, a
// temporary file among them.
std::set<std::string> folder_names(const std::filesystem::path& folder);

// What a file looked like at one moment, for "left untouched" checks.
struct FileSnapshot {
  bool exists = false;
  std::vector<std::uint8_t> bytes;
  std::int64_t mtime_ns = 0;  // modification time
  std::uint64_t inode = 0;    // a replaced file gets a new inode
  bool operator==(const FileSnapshot&) const = default;
};

// Snapshot of the file at path (following symbolic links); exists is false when there is none.
FileSnapshot snapshot(const std::filesystem::path& path);

// Sets the file's modification time a day back, so a later rewrite shows even on coarse clocks.
void backdate(const std::filesystem::path& path);

// A FIFO that the test writes while a program reads it, so the test acts at the moment the
// program opens it: a writer's non-blocking open succeeds only while a reader holds the read end.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path);  // creates the FIFO; throws when it cannot
  ~Fifo();                                    // closes the write end; the FIFO stays
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // Waits until a reader opens the FIFO, then holds the write end (blocking writes from then
  // on). False when no reader came within the timeout.
  bool wait_for_reader(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Writes all the bytes and closes the write end, so the reader then meets the end of the input.
  bool send_and_close(const std::vector<std::uint8_t>& bytes);

  // Closes the write end (a reader that has the FIFO open then meets its end).
  void close_writer();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace testsupport
