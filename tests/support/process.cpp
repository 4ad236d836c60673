// Running a built program through fork and execve and capturing its streams and status.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

// Starts a program with fork and execve, collects its output through pipes under a deadline and
// reports how it ended. run calls run_once once or twice, depending on the capture mode. run_once
// prepares its memory before the fork, the child redirects its streams and calls execve, and a
// third pipe tells the parent whether that worked. The parent then drains the output, reaps the
// child and leaves it to fill_status to turn the wait status into a result.
extern char** environ;

namespace testsupport {

namespace {

// Owns both ends of a pipe. A closed end becomes -1, so closing twice is harmless and the
// destructor closes just what is left, also when run_once throws. Close-on-exec keeps these
// descriptors out of the started program.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

struct Outcome {
  std::string first;   // stdout, or both streams when merged
  std::string second;  // stderr when separate
  int wait_status = 0;
  bool timed_out = false;
};

std::vector<std::string> environment(const RunOptions& options) {
  std::vector<std::string> vars;
  if (options.inherit_env)
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      bool overridden = false;
      // The "=" is part of the comparison, so an override of PATH replaces "PATH=/bin" but leaves
      // "PATHS=x" alone.
      for (const auto& [name, value] : options.env)
        overridden = overridden || var.compare(0, name.size() + 1, name + "=") == 0;
      if (!overridden) vars.push_back(var);
    }
  for (const auto& [name, value] : options.env) vars.push_back(name + "=" + value);
  return vars;
}

// The pointers lead into the strings themselves, so the vector must outlive the result and stay
// unchanged. execve needs the null at the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void report_and_exit(int report_fd) {
  // Saved first, since write may change errno. _exit then skips the exit handlers and stdio
  // buffers copied from the test process.
  const int e = errno;
  (void)!write(report_fd, &e, sizeof e);
  _exit(127);
}

// Everything after fork() in the child: async-signal-safe calls only, since the
// test process may have other threads.
[[noreturn]] void child(const char* path, char* const* argv, char* const* envp, const char* cwd,
                        bool stdin_null, int out_fd, int err_fd, int report_fd,
                        const std::vector<std::pair<int, struct rlimit>>& limits) {
  auto die = [report_fd]() { report_and_exit(report_fd); };
  setpgid(0, 0);  // its own group, so a timeout can kill whatever it started
  if (cwd != nullptr && chdir(cwd) != 0) die();
  if (stdin_null) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) die();
    if (in != 0) close(in);
  }
  // The copies made by dup2 lack the close-on-exec flag, so streams 1 and 2 stay open across
  // execve while the pipe's own descriptors close.
  if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) die();
  for (const auto& [resource, limit] : limits)
    if (setrlimit(static_cast<decltype(RLIMIT_FSIZE)>(resource), &limit) != 0) die();
  // Ignored signals and the signal mask survive execve; start the program clean.
  struct sigaction dfl {};
  // Handlers go back to default before the mask is cleared, so a signal let through by the
  // unblocking cannot run a handler of the test process.
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv, envp);
  report_and_exit(report_fd);
}

Outcome run_once(const std::vector<std::string>& argv_in, const RunOptions& options, bool merged) {
  if (argv_in.empty()) throw std::invalid_argument("run: empty argv");
  // Strings, pointer arrays and limits are all built before fork, because allocating memory in the
  // child is not async-signal-safe.
  std::vector<std::string> args = argv_in;
  std::vector<std::string> env = environment(options);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  const std::string cwd = options.cwd.string();

  std::vector<std::pair<int, struct rlimit>> limits;
  for (const auto& [resource, value] : options.limits) {
    struct rlimit current {};
    getrlimit(static_cast<decltype(RLIMIT_FSIZE)>(resource), &current);
    // Just the soft limit changes; the hard one is kept. A value above the hard limit makes
    // setrlimit fail in the child, which surfaces here as a "cannot run" error.
    limits.push_back({resource, {value, current.rlim_max}});
  }

  Pipe out, err, report;
  // One deadline covers both draining and reaping; with Capture::both each of the two runs gets
  // its own.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0)
    child(argp[0], argp.data(), envp.data(), cwd.empty() ? nullptr : cwd.c_str(),
          options.stdin_null, out.fd[1], merged ? out.fd[1] : err.fd[1], report.fd[1], limits);

  // The parent must drop its write ends, or its reads would never see end of file, even after the
  // child has gone.
  out.close_write();
  err.close_write();
  report.close_write();
  // Leaves -1 as the second descriptor, which poll ignores and the drain loop counts as finished.
  if (merged) err.close_read();

  // The report pipe closes on a successful execve; an errno arrives if it failed.
  int child_errno = 0;
  ssize_t got;
  do got = read(report.fd[0], &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    // Reaps the child that failed to start, so that no zombie stays behind when this throws.
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot run " + argv_in[0] + ": " + std::strerror(child_errno));
  }

  Outcome outcome;
  auto remaining_ms = [&deadline]() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };
  auto kill_group = [&]() {
    // The negative pid addresses the whole process group, so descendants still in it that hold the
    // pipes open die too; the second call reaches the child even if it has no group of its own.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    outcome.timed_out = true;
  };

  // 1. Drain both pipes until the program closes them (normally: when it exits).
  struct pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.first, &outcome.second};
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !outcome.timed_out) {
    const int ready = poll(fds, 2, remaining_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill_group();
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A finished stream gets fd -1 below, at end of file or on a read error other than EINTR.
      // The loop ends once both are -1; the Pipe still closes the real descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0)
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        fds[i].fd = -1;
    }
  }

  // 2. Reap it, still within the deadline.
  for (;;) {
    // waitpid takes no timeout, so it is polled every millisecond until the deadline. After a kill
    // it may block, since SIGKILL cannot be caught or ignored.
    const pid_t done = waitpid(pid, &outcome.wait_status, outcome.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR)
      throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    if (done == 0) {
      if (remaining_ms() == 0)
        kill_group();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return outcome;
}

void fill_status(RunResult& result, const Outcome& outcome) {
  result.timed_out = outcome.timed_out;
  // A program that was killed keeps status -1, so exited() is false: a timeout that ends in
  // SIGKILL gives status -1 and signal 9.
  if (WIFEXITED(outcome.wait_status)) result.status = WEXITSTATUS(outcome.wait_status);
  if (WIFSIGNALED(outcome.wait_status)) result.signal = WTERMSIG(outcome.wait_status);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (options.capture != Capture::merged) {
    Outcome outcome = run_once(argv, options, false);
    result.out = std::move(outcome.first);
    result.err = std::move(outcome.second);
    fill_status(result, outcome);
  }
  // With Capture::both, status, signal and timed_out stay those of the separate run; this second
  // run adds just the merged text.
  if (options.capture != Capture::separate) {
    Outcome outcome = run_once(argv, options, true);
    result.merged = std::move(outcome.first);
    if (options.capture == Capture::merged) fill_status(result, outcome);
  }
  return result;
}

std::vector<std::string> unprivileged(std::vector<std::string> argv) {
  if (geteuid() != 0) return argv;
  // The "--" ends setpriv's own options, so the program's path and arguments pass through
  // untouched.
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  return argv;
}

bool can_run_unprivileged(const std::string& program) {
  if (geteuid() != 0) return true;
  if (access("/usr/bin/setpriv", X_OK) != 0) return false;
  // A trial run without arguments. The program's own failure statuses still count as runnable; 126
  // and 127 are the customary codes for a command that cannot be executed or found, and setpriv's
  // own errors are recognised by their prefix on stderr.
  const RunResult r = run(unprivileged({program}));
  return r.exited() && r.status != 126 && r.status != 127 &&
         r.err.find("setpriv:") == std::string::npos;
}

std::string describe(const RunResult& result) {
  std::string text;
  if (result.timed_out) text += "timed out; ";
  if (result.exited())
    text += "exit status " + std::to_string(result.status);
  else if (result.signal != 0)
    text += std::string("killed by signal ") + strsignal(result.signal);
  else
    text += "no status";
  text += "; stdout \"" + result.out + "\"; stderr \"" + result.err + "\"";
  if (!result.merged.empty()) text += "; merged \"" + result.merged + "\"";
  return text;
}

}  // namespace testsupport
