// A built program run in a temporary directory of its own.
#include "support/program_dir.h"

#include <utility>

namespace testsupport {

ProgramDir::ProgramDir(std::string program) : program_(std::move(program)) {}

std::vector<std::string> ProgramDir::argv(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {program_};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

RunResult ProgramDir::run(const std::vector<std::string>& args, RunOptions options) const {
  if (options.cwd.empty()) options.cwd = dir_.path();
  return testsupport::run(argv(args), options);
}

}  // namespace testsupport
