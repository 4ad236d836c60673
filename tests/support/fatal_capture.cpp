// Catching palvex's fatal errors in this process, with standard error kept in memory.
#include "support/fatal_capture.h"

#include <cstdlib>
#include <stdexcept>

#include "common/diagnostics.h"

namespace testsupport {

StreamCapture::StreamCapture(Stdout out) : saved_out_(stdout), saved_err_(stderr) {
  std::FILE* null_out = nullptr;
  if (out == Stdout::discarded) {
    // Opened once and kept for the life of the process, so later captures share it.
    static std::FILE* const null_stream = std::fopen("/dev/null", "w");
    if (null_stream == nullptr) throw std::runtime_error("cannot open /dev/null");
    null_out = null_stream;
  }
  // The stream updates text_ and length_ when it is flushed or closed, so they are read only after
  // restore() has closed it.
  memory_ = ::open_memstream(&text_, &length_);
  if (memory_ == nullptr) throw std::runtime_error("open_memstream failed");
  std::fflush(stdout);
  std::fflush(stderr);
  if (null_out != nullptr) stdout = null_out;
  stderr = memory_;
}

StreamCapture::~StreamCapture() {
  restore();
  std::free(text_);
}

std::string StreamCapture::text() {
  restore();
  return text_ != nullptr ? std::string(text_, length_) : std::string();
}

void StreamCapture::restore() {
  // A null memory_ means the streams are already back, which lets the destructor call this again
  // after text().
  if (memory_ == nullptr) return;
  // Flushed before the switch, so output still buffered in a discarding stdout goes to /dev/null.
  std::fflush(stdout);
  stdout = saved_out_;
  stderr = saved_err_;
  std::fclose(memory_);
  memory_ = nullptr;
}

void throw_fatal(int status) { throw FatalExit{status}; }

Outcome run_fatal(const std::function<void()>& body, StreamCapture::Stdout out) {
  // Put back on every way out of the body.
  struct Handler {
    Handler() { palvex::set_fatal_handler(throw_fatal); }
    ~Handler() { palvex::set_fatal_handler(nullptr); }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
  } handler;
  Outcome outcome;
  // Declared after handler, so on every way out the streams are put back before the default fatal
  // handler is.
  StreamCapture capture(out);
  try {
    body();
  } catch (const FatalExit& e) {
    outcome.fatal = true;
    outcome.status = e.status;
  }
  outcome.err = capture.text();
  return outcome;
}

}  // namespace testsupport
