// A built program and a temporary directory to run it in, so a test names its files relative to
// the directory: the setup of the suites that run a program in a directory of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace testsupport {

class ProgramDir {
 public:
  // `program` is a path, as run() takes it; the directory is new and empty.
  explicit ProgramDir(std::string program);

  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

  // The program's command line: its path, then `args`.
  std::vector<std::string> argv(const std::vector<std::string>& args) const;

  // The program with `args`, run in the directory unless options.cwd names another.
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const;

 private:
  std::string program_;
  TempDir dir_;
};

}  // namespace testsupport
