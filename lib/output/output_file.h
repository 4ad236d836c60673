// The output file of a run, written whole or not at all: the last step of
// palvex, palcut and splice alike. Links nothing, so splice can use it too.
#pragma once
#include <csignal>
#include <cstdio>
#include <string>

namespace palvex {

// An output written through a temporary file beside it (NAME.XXXXXX.tmp,
// the name cut short when it would pass the longest a folder allows),
// renamed over it only once the stream is complete and closed. A run that
// fails, or is ended by SIGHUP, SIGINT or SIGTERM, or by exit() while the
// temporary exists, leaves no partial file under the output's name and an
// existing file as it was.
//
// - An output that is a symbolic link is written through it: the file its
//   chain of links ends in (or the name a link to nothing gives) is
//   replaced beside itself, and the links stay.
// - A folder and a loop of links cannot be an output: open() fails.
// - An existing output that is no regular file (a terminal,
//   /dev/stdout, /dev/null, /dev/full, a FIFO) is written straight into: a
//   file renamed over it would take its place.
// - A replaced file keeps its permission bits; a new one gets those of any
//   new file under the umask.
//
// Signals the process ignores stay ignored; the run's own handlers are put
// back once the temporary is gone. Only one output is pending at a time.
class OutputFile {
 public:
  enum class Status {
    ok,
    write_failed,   // a write, the flush or the close failed
    cannot_create,  // the finished file could not be renamed into place
  };

  explicit OutputFile(std::string name);
  // Closes the stream and removes the temporary of an output not finished.
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Begins the output; false, leaving nothing behind, when the temporary
  // (or an output written in place) cannot be created.
  bool open();
  // The stream to write; null before open() and after finish().
  std::FILE* stream() const { return stream_; }
  // Closes the stream and puts the file in place. Unless the result is ok,
  // the temporary is removed and an existing output is as it was.
  Status finish();
  // Closes the stream and removes the temporary; nothing when finished.
  void discard();

 private:
  void forget_temporary();

  std::string name_;       // as given
  std::string target_;     // the file the name leads to, replaced by the temporary
  std::string temporary_;  // empty when written in place or when none is pending
  std::FILE* stream_ = nullptr;
  struct sigaction saved_[3] = {};  // SIGHUP, SIGINT, SIGTERM as they were before open()
};

}  // namespace palvex
