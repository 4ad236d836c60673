// Catching palvex's fatal errors in this process: while a body runs, a fatal error throws
// instead of ending the process and standard error is kept in memory, so a test or a fuzz
// target sees the status and the message.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

// While alive, the stdio streams go elsewhere: standard error into memory and, if asked,
// standard output to /dev/null. Only the streams are replaced, not descriptors 1 and 2, so
// sanitizer and libFuzzer reports, which write to the descriptors, still reach the terminal, and
// a program that asks whether stderr is a terminal is told it is not. Throws std::runtime_error
// when the streams cannot be opened.
class StreamCapture {
 public:
  enum class Stdout { kept, discarded };
  explicit StreamCapture(Stdout out = Stdout::discarded);
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Everything written to standard error so far; ends the capture.
  std::string text();

 private:
  void restore();

  std::FILE* saved_out_;
  std::FILE* saved_err_;
  std::FILE* memory_ = nullptr;
  char* text_ = nullptr;
  std::size_t length_ = 0;
};

// What a fatal error thrown by throw_fatal carries.
struct FatalExit {
  int status;
};

// For tests: a handler for palvex::set_fatal_handler that throws FatalExit, so the run ends in
// the caller instead of the process.
[[noreturn]] void throw_fatal(int status);

struct Outcome {
  bool fatal = false;  // the body ended in a fatal error
  int status = 0;      // its status, as palvex gave it (-1 is not yet 255)
  std::string err;     // standard error of the body
};

// For tests: runs `body` with throw_fatal as palvex's fatal handler and standard error captured
// (standard output as `out` says); the default handler and the streams are back afterwards,
// also when another exception leaves the body, which is passed on.
Outcome run_fatal(const std::function<void()>& body,
                  StreamCapture::Stdout out = StreamCapture::Stdout::kept);

}  // namespace testsupport
