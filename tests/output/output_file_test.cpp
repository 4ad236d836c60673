// The output file written whole or not at all, in process and in forked
// children for the ways a run can end while its temporary exists: a
// signal, exit(), a discarded output. The programs' own suites meet the
// same file through their write faults, links, FIFOs and modes.
#include "output/output_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "support/files.h"

namespace {

using palvex::OutputFile;
using testsupport::folder_names;
using testsupport::snapshot;

// Runs `body` in a child process, which ends there with the status `body`
// returns unless it ends otherwise; the wait status.
int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A folder holding an earlier output, out.gif.
class OutputFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  const std::string path = (dir / "out.gif").string();
  const testsupport::FileSnapshot earlier = [this] {
    testsupport::write_file(dir / "out.gif", std::string_view("the earlier output"));
    testsupport::backdate(dir / "out.gif");
    return snapshot(dir / "out.gif");
  }();
};

// A signal that ends the run removes the temporary: the earlier output stays
// as it was, and nothing is left beside it.
TEST_F(OutputFileTest, ASignalRemovesTheTemporary) {
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    const int status = in_child([&] {
      OutputFile out(path);
      if (!out.open() || std::fputs("part of a new output", out.stream()) < 0 ||
          std::fflush(out.stream()) != 0 || folder_names(dir.path()).size() != 2)
        return 10;
      std::raise(signal_number);
      return 11;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(snapshot(path), earlier);
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"out.gif"});
  }
}

// exit(), as palvex's and palcut's fatal errors end the run, removes it too.
TEST_F(OutputFileTest, ExitRemovesTheTemporary) {
  const int status = in_child([&] {
    OutputFile out(path);
    if (!out.open() || std::fputs("part of a new output", out.stream()) < 0) return 10;
    std::exit(3);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(snapshot(path), earlier);
  EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"out.gif"});
}

// A signal ignored when the output is begun, as under nohup, stays ignored,
// and every handler is as it was once the output is in place.
TEST_F(OutputFileTest, IgnoredSignalsStayIgnoredAndHandlersComeBack) {
  const int status = in_child([&] {
    std::signal(SIGHUP, SIG_IGN);
    OutputFile out(path);
    if (!out.open() || std::fputs("the new output", out.stream()) < 0) return 10;
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    if (during.sa_handler == SIG_DFL) return 11;  // no removal on SIGTERM
    std::raise(SIGHUP);
    if (out.finish() != OutputFile::Status::ok) return 12;
    struct sigaction hup {
    }, term{};
    sigaction(SIGHUP, nullptr, &hup);
    sigaction(SIGTERM, nullptr, &term);
    return hup.sa_handler == SIG_IGN && term.sa_handler == SIG_DFL ? 0 : 13;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto bytes = testsupport::read_file(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the new output");
  EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"out.gif"});
}

// An output discarded, or never finished, leaves the earlier file; one
// finished replaces it, also under a name as long as a folder allows, whose
// temporary's name is cut short to fit.
TEST_F(OutputFileTest, OnlyAFinishedOutputTakesTheName) {
  {
    OutputFile out(path);
    ASSERT_TRUE(out.open());
    std::fputs("discarded", out.stream());
    out.discard();
    EXPECT_EQ(out.stream(), nullptr);
  }
  {
    OutputFile out(path);
    ASSERT_TRUE(out.open());
    std::fputs("never finished", out.stream());
  }
  EXPECT_EQ(snapshot(path), earlier);
  EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"out.gif"});

  const std::string longest(255, 'n');
  for (const std::string& name : {std::string("out.gif"), longest}) {
    SCOPED_TRACE(name.size());
    OutputFile out((dir / name).string());
    ASSERT_TRUE(out.open());
    std::fputs("finished", out.stream());
    ASSERT_EQ(out.finish(), OutputFile::Status::ok);
    const auto bytes = testsupport::read_file(dir / name);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "finished");
  }
  EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"out.gif", longest}));
}

}  // namespace
