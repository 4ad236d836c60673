// palvex with standard error on a terminal: each pass over the file shows how
// far it has come after its phase line, and what is left on the screen reads
// as the same run's output through a pipe.
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/progress.h"
#include "palvex.h"
#include "support/fatal_capture.h"
#include "support/files.h"
#include "support/process.h"
#include "support/program_dir.h"
#include "support/raw.h"

namespace {

namespace fs = std::filesystem;
using testsupport::screen_lines;
using testsupport::TerminalRun;

const std::vector<std::string> kPhases = {"Histogramming...", "Quantizing...",
                                          "Finding representatives...", "Writing GIF file..."};

// 480 scanlines: a percent is about five records, so every pass shows
// many, the diffusion's bands of eight scanlines too.
constexpr std::uint16_t kWidth = 48, kHeight = 480;

std::string describe(const TerminalRun& run) {
  return "status " + std::to_string(run.status) + ", signal " + std::to_string(run.signal) +
         (run.timed_out ? ", timed out" : "") + "; terminal received \"" + run.bytes + "\"";
}

// The built program in the directory, its streams through pipes, apart and together.
testsupport::RunResult palvex_through_pipes(const testsupport::ProgramDir& dir,
                                            const std::vector<std::string>& args) {
  testsupport::RunOptions options;
  options.capture = testsupport::Capture::both;
  return dir.run(args, options);
}

// What the phase hook does in the child: cut the input short when a phase
// begins. A plain function pointer, so the case lives here.
struct Cut {
  std::string phase;
  fs::path input;
  std::uintmax_t keep = 0;
};
Cut cut;

void cut_at_phase(const char* phase) {
  if (cut.phase == phase) fs::resize_file(cut.input, cut.keep);
}

// The converter in a child on a terminal. By default every percent shows as
// soon as it is reached instead of at most ten times a second. A terminal of
// `columns` columns, or of a width it does not know (0).
TerminalRun palvex_on_terminal(const std::vector<std::string>& args,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(0),
                               unsigned short columns = 0) {
  std::vector<std::string> strings = {"palvex"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return testsupport::run_on_terminal([&]() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::ioctl(2, TIOCSWINSZ, &size) != 0) return 101;
    palvex::pass_progress::set_interval(interval);
    palvex::set_phase_hook(cut_at_phase);
    return palvex::palvex_main(static_cast<int>(strings.size()), argv.data());
  });
}

// The figures each phase line showed, in the order they were written.
std::map<std::string, std::vector<int>> figures(const std::string& bytes) {
  static const std::regex shown("\r([A-Za-z ]+\\.\\.\\.) ([0-9]+)%");
  std::map<std::string, std::vector<int>> seen;
  for (std::sregex_iterator m(bytes.begin(), bytes.end(), shown), end; m != end; ++m)
    seen[(*m)[1]].push_back(std::stoi((*m)[2]));
  return seen;
}

std::vector<std::string> banner_lines(const testsupport::ProgramDir& dir) {
  return screen_lines(palvex_through_pipes(dir, {}).out);
}

// Even with updates due at every percent, only a terminal gets figures: a
// pipe does not, nor the stream that the in-process tests and the fuzzer put
// in place of stderr (StreamCapture) while descriptor 2 is a terminal.
TEST(CliTerminal, OtherStreamsGetPhaseLinesOnly) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  testsupport::write_raw(dir / "in.raw", testsupport::make_image(kWidth, kHeight, 4));
  std::string arg0 = "palvex", arg_in = "-i" + (dir / "in.raw").string(),
              arg_out = "-o" + (dir / "out.gif").string();
  char* argv[] = {arg0.data(), arg_in.data(), arg_out.data(), nullptr};

  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);  // the banner
        palvex::pass_progress::set_interval(std::chrono::milliseconds(0));
        std::_Exit(palvex::palvex_main(3, argv));
      },
      testing::ExitedWithCode(0),
      "^Histogramming\\.\\.\\.\nQuantizing\\.\\.\\.\nFinding representatives\\.\\.\\.\n"
      "Writing GIF file\\.\\.\\.\n$");

  const TerminalRun run = testsupport::run_on_terminal([&]() {
    int status = 0;
    std::string captured;
    {
      testsupport::StreamCapture capture(testsupport::StreamCapture::Stdout::kept);
      palvex::pass_progress::set_interval(std::chrono::milliseconds(0));
      status = palvex::palvex_main(3, argv);
      captured = capture.text();
    }
    if (status != 0) return status;
    // The terminal would turn a newline into CR LF, so the verdict is the exit status.
    if (captured ==
        "Histogramming...\nQuantizing...\nFinding representatives...\n"
        "Writing GIF file...\n")
      return 0;
    std::fprintf(stderr, "captured [%s]", captured.c_str());
    return 100;
  });
  EXPECT_EQ(run.status, 0) << describe(run);
}

TEST(CliTerminal, EachPassShowsHowFarItHasComeAndEndsAsThroughAPipe) {
  for (const char* dither : {"-4", "-d"}) {
    SCOPED_TRACE(dither);
    testsupport::ProgramDir dir(PALVEX_BIN);
    testsupport::write_raw(dir / "in.raw", testsupport::make_image(kWidth, kHeight, 5));
    const testsupport::RunResult piped =
        palvex_through_pipes(dir, {dither, "-iin.raw", "-opiped.gif"});
    ASSERT_EQ(piped.status, 0) << testsupport::describe(piped);

    cut = {};
    const TerminalRun run = palvex_on_terminal(
        {dither, "-i" + (dir / "in.raw").string(), "-o" + (dir / "tty.gif").string()});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(screen_lines(run.bytes), screen_lines(piped.merged)) << describe(run);
    EXPECT_EQ(testsupport::read_file(dir / "tty.gif"), testsupport::read_file(dir / "piped.gif"));

    // The three passes over the file count up; quantizing reads no file.
    const auto seen = figures(run.bytes);
    for (const std::string& phase : {kPhases[0], kPhases[2], kPhases[3]}) {
      SCOPED_TRACE(phase);
      ASSERT_EQ(seen.count(phase), 1u) << describe(run);
      const std::vector<int>& shown = seen.at(phase);
      EXPECT_GE(shown.size(), 50u);
      for (std::size_t k = 0; k < shown.size(); ++k) {
        EXPECT_GE(shown[k], k == 0 ? 1 : shown[k - 1] + 1);
        EXPECT_LE(shown[k], 100);
      }
    }
    EXPECT_EQ(seen.count(kPhases[1]), 0u);

    // Updates wait for the interval: none within an hour.
    const TerminalRun patient = palvex_on_terminal(
        {dither, "-i" + (dir / "in.raw").string(), "-o" + (dir / "tty.gif").string()},
        std::chrono::hours(1));
    ASSERT_EQ(patient.status, 0) << describe(patient);
    EXPECT_TRUE(figures(patient.bytes).empty()) << describe(patient);
    EXPECT_EQ(screen_lines(patient.bytes), screen_lines(piped.merged));
  }
}

// A phase line and its widest figure (" 100%") must fit with a column to spare, or the line
// shows no figure: otherwise each update would wrap onto a row of its own.
TEST(CliTerminal, ALineTooWideForTheTerminalShowsNoFigure) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  testsupport::write_raw(dir / "in.raw", testsupport::make_image(kWidth, kHeight, 8));
  const testsupport::RunResult piped = palvex_through_pipes(dir, {"-iin.raw", "-opiped.gif"});
  ASSERT_EQ(piped.status, 0) << testsupport::describe(piped);
  // "Histogramming... 100%" is 21 columns, "Writing GIF file... 100%" 24 and
  // "Finding representatives... 100%" 31.
  const std::vector<std::pair<unsigned short, std::vector<std::string>>> cases = {
      {20, {}},
      {21, {}},
      {22, {kPhases[0]}},
      {25, {kPhases[0], kPhases[3]}},
      {32, {kPhases[0], kPhases[2], kPhases[3]}},
      {0, {kPhases[0], kPhases[2], kPhases[3]}},  // a width the terminal does not know
  };
  for (const auto& [columns, shown] : cases) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    cut = {};
    const TerminalRun run =
        palvex_on_terminal({"-i" + (dir / "in.raw").string(), "-o" + (dir / "tty.gif").string()},
                           std::chrono::milliseconds(0), columns);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(screen_lines(run.bytes), screen_lines(piped.merged)) << describe(run);
    std::vector<std::string> with_figures;
    for (const auto& [phase, figures_shown] : figures(run.bytes)) with_figures.push_back(phase);
    std::vector<std::string> expected = shown;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(with_figures, expected) << describe(run);
  }
}

// The built program on a terminal, with its own pace of updates: a short run
// leaves exactly what a pipe shows.
TEST(CliTerminal, TheProgramOnATerminalLeavesWhatAPipeShows) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  testsupport::write_raw(dir / "in.raw", testsupport::make_image(kWidth, kHeight, 6));
  const testsupport::RunResult piped = palvex_through_pipes(dir, {"-iin.raw", "-op.gif"});
  ASSERT_EQ(piped.status, 0) << testsupport::describe(piped);
  const TerminalRun run =
      testsupport::run_program_on_terminal(dir.argv({"-iin.raw", "-ot.gif"}), dir.path());
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(screen_lines(run.bytes), screen_lines(piped.merged)) << describe(run);
  EXPECT_EQ(testsupport::read_file(dir / "t.gif"), testsupport::read_file(dir / "p.gif"));
}

// A pass that fails half way keeps the figure it reached, and the message
// starts on the next line.
TEST(CliTerminal, AnErrorInAPassStartsOnALineOfItsOwn) {
  const std::uintmax_t half = 4 + testsupport::raw_record_size(kWidth) * (kHeight / 2);
  struct Case {
    std::size_t phase;      // index in kPhases of the pass that fails
    bool cut_before_start;  // the file is short from the start, else cut when the phase begins
    std::string error;
    int status;
  };
  const std::vector<Case> cases = {
      {0, true, "Bad input file.", 1},
      {2, false, "Error reading file.", 2},
      {3, false, "Error reading file.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kPhases[c.phase]);
    testsupport::ProgramDir dir(PALVEX_BIN);
    const fs::path in = dir / "in.raw";
    testsupport::write_raw(in, testsupport::make_image(kWidth, kHeight, 7));
    const std::string phase = kPhases[c.phase].substr(0, kPhases[c.phase].size() - 3);
    if (c.cut_before_start) {
      fs::resize_file(in, half);
      cut = {};
    } else {
      cut = {phase, in, half};
    }
    const TerminalRun run =
        palvex_on_terminal({"-i" + in.string(), "-o" + (dir / "out.gif").string()});
    EXPECT_EQ(run.status, c.status) << describe(run);

    std::vector<std::string> expected = banner_lines(dir);
    expected.insert(expected.end(), kPhases.begin(),
                    kPhases.begin() + static_cast<std::ptrdiff_t>(c.phase));
    const std::vector<std::string> screen = screen_lines(run.bytes);
    ASSERT_EQ(screen.size(), expected.size() + 2) << describe(run);
    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.end() - 2), expected);
    std::smatch figure;
    const std::string& line = screen[screen.size() - 2];
    ASSERT_TRUE(std::regex_match(line, figure, std::regex(phase + "\\.\\.\\. ([0-9]+)%"))) << line;
    EXPECT_GE(std::stoi(figure[1]), 40);
    EXPECT_LE(std::stoi(figure[1]), 60);
    EXPECT_EQ(screen.back(), c.error);
  }
}

}  // namespace
