// palvex run in this process with its fatal errors caught.
#include "support/palvex_here.h"

namespace testsupport {

// Runs palvex_main on a mutable argv built over its own copy of the arguments, while a guard
// object installs the phase hook and clears it again even when an exception leaves the function.
Outcome convert_here(std::vector<std::string> args, palvex::PhaseHook hook) {
  args.insert(args.begin(), "palvex");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // A null ends argv as in a real main; args.size() leaves it uncounted.
  argv.push_back(nullptr);
  struct Hook {
    explicit Hook(palvex::PhaseHook h) { palvex::set_phase_hook(h); }
    ~Hook() { palvex::set_phase_hook(nullptr); }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
  } in_place(hook);
  int status = 0;
  Outcome outcome =
      run_fatal([&] { status = palvex::palvex_main(static_cast<int>(args.size()), argv.data()); },
                StreamCapture::Stdout::discarded);
  if (!outcome.fatal) outcome.status = status;
  return outcome;
}

}  // namespace testsupport
