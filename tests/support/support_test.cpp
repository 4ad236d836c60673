// The test-support library checked on its own, so a fault in it is not taken for a fault in a
// program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/raw.h"
#include "support/terminal.h"

namespace {

using namespace testsupport;

TEST(SupportRaw, FileLayout) {
  const Image one = solid_image(1, 1, {0x11, 0x22, 0x33});
  EXPECT_EQ(raw_bytes(one), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33}));

  const Bytes full = raw_bytes(make_image(320, 200));
  EXPECT_EQ(full.size(), 192404u);
  EXPECT_EQ(Bytes(full.begin(), full.begin() + 4), (Bytes{0x40, 0x01, 0xC8, 0x00}));

  // Planes in order red, green, blue.
  Image two = solid_image(2, 1, {});
  two.at(0, 0) = {1, 2, 3};
  two.at(1, 0) = {4, 5, 6};
  EXPECT_EQ(raw_record(two, 0, 0x0102), (Bytes{0x02, 0x01, 1, 4, 2, 5, 3, 6}));
}

TEST(SupportRaw, OptionsShapeTheFile) {
  const Image image = make_image(2, 5);  // records of 8 bytes
  struct Case {
    RawOptions options;
    std::size_t size;
    std::vector<std::uint16_t> numbers;
  };
  const std::vector<Case> cases = {
      {RawOptions(), 44, {0, 1, 2, 3, 4}},
      {RawOptions().run(1, 3), 20, {1, 2}},
      {RawOptions().number(3, 700), 44, {0, 1, 2, 700, 4}},
      {RawOptions().drop(0).drop(4), 28, {1, 2, 3}},
      {RawOptions().run(3, 5).extra_records(2), 36, {3, 4, 5, 6}},
      {RawOptions().cut_last(1), 43, {0, 1, 2, 3}},
      {RawOptions().run(2, 4).cut_last(8), 12, {2}},
      {RawOptions().truncate(3), 3, {}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = raw_bytes(image, c.options);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(raw_record_numbers(bytes), c.numbers);
  }
  const Bytes lying = raw_bytes(image, RawOptions().header(7, 300));
  EXPECT_EQ(Bytes(lying.begin(), lying.begin() + 4), (Bytes{7, 0, 0x2C, 0x01}));
  const Bytes honest = raw_bytes(image);
  EXPECT_EQ(Bytes(lying.begin() + 4, lying.end()), Bytes(honest.begin() + 4, honest.end()));
}

TEST(SupportRaw, ImagesAreReproducibleAndDifferBySeed) {
  EXPECT_EQ(make_image(7, 3, 5).pixels, make_image(7, 3, 5).pixels);
  EXPECT_NE(make_image(7, 3, 5).pixels, make_image(7, 3, 6).pixels);
  const Image image = make_image(16, 16);
  EXPECT_NE(raw_record(image, 0, 0), raw_record(image, 1, 0));  // no two rows alike
}

RunResult sh(const std::string& script, const RunOptions& options = {}) {
  return run({"/bin/sh", "-c", script}, options);
}

TEST(SupportRun, StreamsStatusAndWriteOrder) {
  RunOptions options;
  options.capture = Capture::both;
  const RunResult r = sh("printf a; printf b >&2; printf c; exit 3", options);
  EXPECT_EQ(r.out, "ac");
  EXPECT_EQ(r.err, "b");
  EXPECT_EQ(r.merged, "abc");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);

  options.capture = Capture::merged;
  const RunResult m = sh("printf 1 >&2; printf 2; exit 255", options);
  EXPECT_EQ(m.merged, "12");
  EXPECT_EQ(m.status, 255);
}

TEST(SupportRun, DeathBySignalAndTimeout) {
  const RunResult killed = sh("kill -SEGV $$");
  EXPECT_FALSE(killed.exited());
  EXPECT_EQ(killed.signal, SIGSEGV);

  RunOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  const RunResult slow = sh("sleep 20", quick);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.signal, SIGKILL);
}

TEST(SupportRun, EnvironmentDirectoryStdinAndLimits) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.env = {{"SUPPORT_TEST_VAR", "x y"}};
  EXPECT_EQ(sh("printf '%s|' \"$SUPPORT_TEST_VAR\"; pwd -P", options).out,
            "x y|" + std::filesystem::canonical(dir.path()).string() + "\n");

  options.inherit_env = false;
  EXPECT_EQ(run({"/usr/bin/env"}, options).out, "SUPPORT_TEST_VAR=x y\n");

  const RunResult cat = run({"/bin/cat"});  // stdin is /dev/null: ends at once
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(cat.out, "");

  RunOptions limited;
  limited.cwd = dir.path();
  limited.limits = {{RLIMIT_FSIZE, 10}};
  EXPECT_EQ(sh("exec head -c 100 /dev/zero > big", limited).signal, SIGXFSZ);
  EXPECT_EQ(read_file(dir / "big").size(), 10u);

  EXPECT_THROW(run({"/nonexistent/program"}), std::runtime_error);
}

TEST(SupportFiles, TempDirAndSnapshots) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    std::filesystem::create_directories(dir / "a/b");
    write_file(dir / "a/b/f", std::string("content"));
    EXPECT_TRUE(file_exists(dir / "a/b/f"));
    EXPECT_FALSE(file_exists(dir / "g"));

    backdate(dir / "a/b/f");
    const FileSnapshot before = snapshot(dir / "a/b/f");
    EXPECT_TRUE(before.exists);
    EXPECT_EQ(before.bytes, (Bytes{'c', 'o', 'n', 't', 'e', 'n', 't'}));
    EXPECT_EQ(snapshot(dir / "a/b/f"), before);
    write_file(dir / "a/b/f", std::string("content"));  // same bytes, written again
    EXPECT_NE(snapshot(dir / "a/b/f"), before);
    EXPECT_FALSE(snapshot(dir / "g").exists);
  }
  EXPECT_FALSE(file_exists(kept));
}

TEST(SupportFiles, FifoActsWhenItsReaderComes) {
  TempDir dir;
  Fifo fifo(dir / "f");
  EXPECT_FALSE(fifo.wait_for_reader(std::chrono::milliseconds(50))) << "no reader yet";

  for (const std::string sent : {"abc", ""}) {
    RunResult r;
    std::thread reader([&] { r = run({"/bin/cat", (dir / "f").string()}); });
    const bool came = fifo.wait_for_reader();
    if (came) {
      if (sent.empty())
        fifo.close_writer();
      else
        EXPECT_TRUE(fifo.send_and_close(Bytes(sent.begin(), sent.end())));
    }
    reader.join();
    ASSERT_TRUE(came);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, sent);
  }
}

TEST(SupportTerminal, ScreenModel) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"ab\ncd", {"ab", "cd"}},
      {"ab\r\n\r\ncd\r\n", {"ab", "", "cd"}},
      {"abc\rX\n", {"Xbc"}},                        // overwrites, keeps the rest
      {"step 9%\rstep 10%\rstep    \n", {"step"}},  // blanks over the figure
      {"a  \n", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(screen_lines(c.bytes), c.lines) << c.bytes;
  for (const char* unknown : {"\x1b[K", "a\bb", "\t"})
    EXPECT_THROW(screen_lines(unknown), std::runtime_error) << unknown;
}

TEST(SupportTerminal, ChildRunsOnATerminal) {
  const TerminalRun run = run_on_terminal([]() {
    const bool all = isatty(0) == 1 && isatty(1) == 1 && isatty(2) == 1;
    std::fputs(all ? "tty\n" : "no\n", stderr);
    return 3;
  });
  EXPECT_EQ(run.bytes, "tty\r\n");  // the terminal turns newlines into CR LF
  EXPECT_EQ(run.status, 3);

  const TerminalRun program = run_program_on_terminal({"/bin/sh", "-c", "pwd -P; exit 4"}, "/");
  EXPECT_EQ(program.bytes, "/\r\n");
  EXPECT_EQ(program.status, 4);

  const TerminalRun slow =
      run_on_terminal([]() { return sleep(20) == 0 ? 0 : 1; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.signal, SIGKILL);
}

}  // namespace
