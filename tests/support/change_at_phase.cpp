// change_at_phase PHASE ACTION PATH ARG palvex [ARGS...]: runs palvex in this process, as the
// built program would, with a phase hook that changes a file the moment PHASE begins, so a test
// can change the input between passes. ACTION is one of
//   truncate   keep the first ARG bytes of PATH
//   remove     remove PATH (ARG unused)
//   replace    rename the file ARG over PATH
//   hard_link  make ARG a hard link to PATH
//   symlink    make ARG a symbolic link to PATH
// The exit status is palvex's; 125 when the command line is wrong or the change fails.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "palvex.h"

namespace {

struct Change {
  std::string phase, action, path, arg;
};
Change change;

[[noreturn]] void cannot(const char* what) {
  std::fprintf(stderr, "change_at_phase: cannot %s %s: %s\n", what, change.path.c_str(),
               std::strerror(errno));
  std::_Exit(125);
}

void at_phase(const char* phase) {
  if (change.phase != phase) return;
  const char* path = change.path.c_str();
  const char* arg = change.arg.c_str();
  if (change.action == "truncate") {
    char* end = nullptr;
    const long long keep = std::strtoll(arg, &end, 10);
    if (*end != '\0' || truncate(path, static_cast<off_t>(keep)) != 0) cannot("truncate");
  } else if (change.action == "remove") {
    if (unlink(path) != 0) cannot("remove");
  } else if (change.action == "replace") {
    if (std::rename(arg, path) != 0) cannot("replace");
  } else if (change.action == "hard_link") {
    if (link(path, arg) != 0) cannot("link to");
  } else if (change.action == "symlink") {
    if (symlink(path, arg) != 0) cannot("link to");
  } else {
    errno = EINVAL;
    cannot(change.action.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: change_at_phase PHASE ACTION PATH ARG palvex [ARGS...]\n", stderr);
    return 125;
  }
  change = {argv[1], argv[2], argv[3], argv[4]};
  // As the program itself: a file-size limit shows as a failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  // For tests: the phase hook, palvex's seam for changing files between passes.
  palvex::set_phase_hook(at_phase);
  return palvex::palvex_main(argc - 5, argv + 5);
}
