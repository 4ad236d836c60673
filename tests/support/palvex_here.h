// palvex run in this process, for the suites and the fuzz target that link the whole program
// (palvex_program): its command line, phases and messages, with fatal errors caught.
#pragma once

#include <string>
#include <vector>

#include "palvex.h"
#include "support/fatal_capture.h"

namespace testsupport {

// For tests: palvex_main in this process with `args` after the program name and `hook` as its
// phase hook (palvex::set_phase_hook), its standard output discarded and its standard error and
// any fatal status in the outcome; a run that returns gives its return value as the status. No
// hook is left in place afterwards.
Outcome convert_here(std::vector<std::string> args, palvex::PhaseHook hook = nullptr);

}  // namespace testsupport
