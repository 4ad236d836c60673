#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "palvex.h"

// In-process tests turn the converter's fatal errors into this exception, so
// a test sees the status instead of the process ending.
struct FatalExit {
  int status;
};
[[noreturn]] inline void throw_fatal(int status) { throw FatalExit{status}; }

struct Outcome {
  bool fatal = false;
  int status = 0;
  std::string err;
};

// Runs `body` with fatal errors turned into exceptions and standard error
// captured; the default handler is back in place afterwards.
inline Outcome run_fatal(const std::function<void()>& body) {
  Outcome outcome;
  palvex::set_fatal_handler(throw_fatal);
  testing::internal::CaptureStderr();
  try {
    body();
  } catch (const FatalExit& e) {
    outcome.fatal = true;
    outcome.status = e.status;
  } catch (...) {
    testing::internal::GetCapturedStderr();
    palvex::set_fatal_handler(nullptr);
    throw;
  }
  outcome.err = testing::internal::GetCapturedStderr();
  palvex::set_fatal_handler(nullptr);
  return outcome;
}

// palvex_main in this process with `args` after the program name and `hook` as its phase hook:
// its banner swallowed, its messages and any fatal status in the outcome.
inline Outcome convert_here(std::vector<std::string> args, palvex::PhaseHook hook = nullptr) {
  args.insert(args.begin(), "palvex");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  palvex::set_phase_hook(hook);
  testing::internal::CaptureStdout();
  Outcome outcome =
      run_fatal([&] { palvex::palvex_main(static_cast<int>(args.size()), argv.data()); });
  testing::internal::GetCapturedStdout();
  palvex::set_phase_hook(nullptr);
  return outcome;
}
