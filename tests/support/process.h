// Running a built program from a test and capturing what it did.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

enum class Capture {
  separate,  // stdout and stderr on their own pipes: out and err are filled
  merged,    // both on one pipe, in write order: merged is filled
  both,  // runs the program twice, once each way: all three are filled (for repeatable runs only)
};

struct RunOptions {
  std::filesystem::path cwd;  // working directory; the test's own if empty
  std::vector<std::pair<std::string, std::string>> env;  // variables set on top of the environment
  bool inherit_env = true;                               // false: the program sees only `env`
  bool stdin_null = true;                      // stdin from /dev/null; false: the test's stdin
  std::vector<std::pair<int, rlim_t>> limits;  // soft resource limits, e.g. {RLIMIT_FSIZE, 4096}
  std::chrono::milliseconds timeout{60'000};   // killed with SIGKILL after this long
  Capture capture = Capture::separate;
};

struct RunResult {
  std::string out;     // standard output
  std::string err;     // standard error
  std::string merged;  // both streams through one pipe, in write order
  int status = -1;     // exit status 0..255; -1 when the program did not exit
  int signal = 0;      // the signal that killed it, 0 if none
  bool timed_out = false;

  bool exited() const { return status >= 0; }
};

// Runs argv[0] (a path, not searched in PATH) with argv through fork/execve, no shell.
// Throws std::runtime_error when the program cannot be started.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// argv run as the user nobody when this process is root (who could read any file whatever its
// mode), through setpriv; unchanged otherwise.
std::vector<std::string> unprivileged(std::vector<std::string> argv);

// Whether `program` can be run without privileges: as root that needs setpriv, and a build
// directory that the user nobody may reach.
bool can_run_unprivileged(const std::string& program);

// A readable one-line account of a result for assertion messages.
std::string describe(const RunResult& result);

}  // namespace testsupport
