// Drives the built splice program over small generated .RAW files. This is the one home of
// splice's behaviour: joining, inputs that do not make the whole image, the command line, inputs
// it refuses, sizes, write faults and inputs that change after they were registered.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/man_page.h"
#include "support/process.h"
#include "support/program_dir.h"
#include "support/raw.h"

namespace {

using namespace testsupport;
using Args = std::vector<std::string>;

class Splice : public ::testing::Test {
 protected:
  testsupport::ProgramDir dir{SPLICE_BIN};

  // Runs splice in the temporary directory, so tests name files relative to it.
  RunResult splice(const Args& args, RunOptions options = {}) const {
    options.cwd = dir.path();
    return dir.run(args, options);
  }

  Bytes output(const std::string& name = "out.raw") const { return read_file(dir / name); }
};

::testing::AssertionResult succeeded(const RunResult& r) {
  if (r.status == 0 && r.out.empty() && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(r);
}

// Every failure: one message on stderr, nothing on stdout, status -1 as the system sees it.
::testing::AssertionResult failed_with(const RunResult& r, const std::string& message) {
  if (r.status == 255 && r.out.empty() && r.err == message) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected status 255 and stderr \"" << message << "\"; got " << describe(r);
}

// "<prefix><i>.raw". Built by appending: GCC 12 warns falsely (-Wrestrict) about "literal" +
// std::string.
std::string numbered(const char* prefix, std::size_t i) {
  std::string name = prefix;
  name += std::to_string(i);
  name += ".raw";
  return name;
}

// Scanline numbers first..last-1 of each half-open range, in order.
std::vector<std::size_t> lines(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
  std::vector<std::size_t> ys;
  for (const auto& [first, last] : ranges)
    for (std::size_t y = first; y < last; ++y) ys.push_back(y);
  return ys;
}

// A .RAW file of the image's header and the records of the given scanlines.
Bytes raw_of_lines(const Image& image, const std::vector<std::size_t>& ys) {
  Bytes out = raw_header(image.width, image.height);
  for (const std::size_t y : ys) append(out, raw_record(image, y));
  return out;
}

// ---------------------------------------------------------------------------
// Joining

struct JoinCase {
  std::string name;
  std::vector<RawOptions> parts;      // part i is written to p<i>.raw
  std::vector<std::size_t> order;     // the parts in command-line order
  std::vector<std::size_t> expected;  // scanlines of the output, in order
};

// Test names from the table's name fields.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class Join : public Splice, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(Join, CopiesEachInputUpToTheNextOnesFirstScanline) {
  const Image image = make_image(4, 100);
  const JoinCase& c = GetParam();
  Args args;
  for (std::size_t i = 0; i < c.parts.size(); ++i)
    write_raw(dir / numbered("p", i), image, c.parts[i]);
  for (const std::size_t i : c.order) args.push_back(numbered("p", i));
  args.push_back("-oout.raw");

  const RunResult r = splice(args);
  ASSERT_TRUE(succeeded(r));
  const Bytes out = output();
  EXPECT_EQ(raw_record_numbers(out), raw_record_numbers(raw_of_lines(image, c.expected)));
  EXPECT_EQ(out, raw_of_lines(image, c.expected));
}

std::vector<JoinCase> join_cases() {
  return {JoinCase{"WholeImage", {RawOptions().run(0, 100)}, {0}, lines({{0, 100}})},
          JoinCase{"Overlap",
                   {RawOptions().run(0, 60), RawOptions().run(50, 100)},
                   {1, 0},
                   lines({{0, 100}})},
          JoinCase{"ThreeOverlapping",
                   {RawOptions().run(0, 70), RawOptions().run(20, 50), RawOptions().run(40, 100)},
                   {2, 0, 1},
                   lines({{0, 100}})},
          // The last input stops at record height-1; the records after it are not copied.
          JoinCase{"ExtraRecordsAfterHeight",
                   {RawOptions().run(0, 50), RawOptions().run(50, 100).extra_records(3)},
                   {0, 1},
                   lines({{0, 100}})},
          // A short record after the one where the copy stops is never reached.
          JoinCase{"ShortRecordPastTheStop",
                   {RawOptions().run(0, 60).cut_last(5), RawOptions().run(50, 100)},
                   {0, 1},
                   lines({{0, 100}})}};
}

INSTANTIATE_TEST_SUITE_P(Splice, Join, ::testing::ValuesIn(join_cases()), case_name<JoinCase>);

TEST_F(Splice, AnyCommandLineOrderGivesTheSameOutput) {
  const Image image = make_image(3, 30);
  const std::vector<std::string> names = {"a.raw", "b.raw", "c.raw"};
  write_raw(dir / "a.raw", image, RawOptions().run(0, 12));
  write_raw(dir / "b.raw", image, RawOptions().run(10, 22));
  write_raw(dir / "c.raw", image, RawOptions().run(20, 30));
  std::vector<std::size_t> order = {0, 1, 2};
  do {
    Args args = {"-oout.raw"};
    for (const std::size_t i : order) args.push_back(names[i]);
    SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
    ASSERT_TRUE(succeeded(splice(args)));
    EXPECT_EQ(output(), raw_bytes(image));
  } while (std::next_permutation(order.begin(), order.end()));
}

// ---------------------------------------------------------------------------
// Inputs whose copy would not give every scanline once and in order: the first scanline missing
// or doubled is named with the inputs concerned, and no output is created.

struct RefusalCase {
  std::string name;
  std::vector<RawOptions> parts;   // part i is written to p<i>.raw, of a 4x100 image
  std::vector<std::size_t> order;  // the parts in command-line order
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public Splice, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, NamesTheFirstScanlineOutOfLineAndCreatesNoOutput) {
  const RefusalCase& c = GetParam();
  const Image image = make_image(4, 100);
  Args inputs;
  for (std::size_t i = 0; i < c.parts.size(); ++i)
    write_raw(dir / numbered("p", i), image, c.parts[i]);
  for (const std::size_t i : c.order) inputs.push_back(numbered("p", i));
  write_file(dir / "keep.raw", std::string("old output"));
  backdate(dir / "keep.raw");
  const FileSnapshot before = snapshot(dir / "keep.raw");

  Args args = inputs;
  args.push_back("-onew.raw");
  EXPECT_TRUE(failed_with(splice(args), c.message));
  EXPECT_FALSE(file_exists(dir / "new.raw"));
  args = inputs;
  args.insert(args.begin(), "-okeep.raw");
  EXPECT_TRUE(failed_with(splice(args), c.message));
  EXPECT_EQ(snapshot(dir / "keep.raw"), before);
}

std::vector<RefusalCase> refusal_cases() {
  std::vector<RefusalCase> cases = {
      {"Gap",
       {RawOptions().run(0, 50), RawOptions().run(60, 100)},
       {0, 1},
       "Scanline 50 is missing: p0.raw ends at scanline 49 and p1.raw begins at scanline 60\n"},
      {"StartsLate",
       {RawOptions().run(30, 100)},
       {0},
       "Scanline 0 is missing: the first input, p0.raw, begins at scanline 30\n"},
      {"EndsEarly",
       {RawOptions().run(0, 50), RawOptions().run(50, 100).cut_last(1)},
       {0, 1},
       "Scanline 99 is missing: p1.raw ends at scanline 98 and no input follows\n"},
      {"HeaderAnnouncesMoreThanHeld",
       {RawOptions().run(0, 50).header(4, 200)},
       {0},
       "Scanline 50 is missing: p0.raw ends at scanline 49 and no input follows\n"},
      {"MissingRecordInsideAnInput",
       {RawOptions().run(0, 50).drop(10), RawOptions().run(50, 100)},
       {0, 1},
       "Scanline 10 is missing: in p0.raw, scanline 9 is followed by 11\n"},
      {"MisnumberedRecord",
       {RawOptions().run(0, 60).number(20, 49), RawOptions().run(50, 100)},
       {0, 1},
       "Scanline 20 is missing: in p0.raw, scanline 19 is followed by 49\n"},
      {"RepeatedRecord",
       {RawOptions().run(0, 100).number(5, 4)},
       {0},
       "Scanline 4 is doubled: in p0.raw, scanline 4 is followed by 4\n"},
      // One input's run inside another's: the outer one is copied only up to where the inner
      // one begins.
      {"NestedRunLast",
       {RawOptions().run(0, 100), RawOptions().run(30, 40)},
       {0, 1},
       "Scanline 40 is missing: p1.raw ends at scanline 39 and no input follows; p0.raw holds "
       "scanline 40 but is copied only up to scanline 29, where p1.raw begins\n"},
      {"NestedRunBetween",
       {RawOptions().run(0, 100), RawOptions().run(30, 40), RawOptions().run(60, 100)},
       {2, 1, 0},
       "Scanline 40 is missing: p1.raw ends at scanline 39 and p2.raw begins at scanline 60; "
       "p0.raw holds scanline 40 but is copied only up to scanline 29, where p1.raw begins\n"},
      // A retried job wrote a copy of the first part. Of equal first scanlines the input named
      // later is copied first, and whole.
      {"CopyOfAPartNamedLast",
       {RawOptions().run(0, 40), RawOptions().run(40, 70), RawOptions().run(70, 100),
        RawOptions().run(0, 40)},
       {0, 1, 2, 3},
       "Scanline 0 is doubled: p3.raw and p0.raw both begin with it\n"},
      {"CopyOfAPartNamedFirst",
       {RawOptions().run(0, 40), RawOptions().run(40, 70), RawOptions().run(70, 100),
        RawOptions().run(0, 40)},
       {3, 0, 1, 2},
       "Scanline 0 is doubled: p0.raw and p3.raw both begin with it\n"},
      {"EqualFirstScanlinesInTheMiddle",
       {RawOptions().run(0, 50), RawOptions().run(50, 80), RawOptions().run(50, 100)},
       {0, 1, 2},
       "Scanline 50 is doubled: p2.raw and p1.raw both begin with it\n"},
      // Scanline 100 of a 100-line image, after a complete run of the others.
      {"BeyondTheHeight",
       {RawOptions().run(0, 100).extra_records(2), RawOptions().run(0, 1).number(0, 100)},
       {0, 1},
       "Scanline 100 of p1.raw lies outside the image, which is 100 scanlines high\n"},
  };
  // Only whole records are copied: the earlier input's last record cut at every byte but its
  // first (records of 14 bytes) leaves that scanline out.
  for (std::size_t by = 1; by < 14; ++by)
    cases.push_back(
        {"ShortRecordInEarlierInputBy" + std::to_string(by),
         {RawOptions().run(0, 50).cut_last(by), RawOptions().run(50, 100)},
         {1, 0},
         "Scanline 49 is missing: p0.raw ends at scanline 48 and p1.raw begins at scanline 50\n"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Splice, Refusal, ::testing::ValuesIn(refusal_cases()),
                         case_name<RefusalCase>);

// An image of height 0 has no scanline a record could carry.
TEST_F(Splice, HeightZeroIsRefused) {
  write_raw(dir / "a.raw", make_image(4, 1), RawOptions().header(4, 0));
  EXPECT_TRUE(
      failed_with(splice({"a.raw", "-oout.raw"}),
                  "Scanline 0 of a.raw lies outside the image, which is 0 scanlines high\n"));
  EXPECT_FALSE(file_exists(dir / "out.raw"));
}

// ---------------------------------------------------------------------------
// Command line

TEST_F(Splice, OutputNameInEitherFormAnywhereAmongTheInputs) {
  const Image image = make_image(4, 20);
  write_raw(dir / "a.raw", image, RawOptions().run(0, 10));
  write_raw(dir / "b.raw", image, RawOptions().run(10, 20));
  const std::vector<Args> command_lines = {
      {"-oout.raw", "a.raw", "b.raw"},
      {"a.raw", "-o", "out.raw",
       "b.raw"},  // out.raw is consumed, not registered (it does not exist)
      {"a.raw", "b.raw", "-o", "out.raw"},
      {"-o", "early.raw", "a.raw", "-oout.raw", "b.raw"},  // a later name replaces an earlier one
  };
  for (const Args& args : command_lines) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    ASSERT_TRUE(succeeded(splice(args)));
    EXPECT_EQ(output(), raw_bytes(image));
    std::filesystem::remove(dir / "out.raw");
  }
  EXPECT_FALSE(file_exists(dir / "early.raw"));
}

TEST_F(Splice, ArgumentsThatLookLikeOptionsAreInputs) {
  const Image image = make_image(4, 20);
  write_raw(dir / "-x", image, RawOptions().run(0, 10));
  write_raw(dir / "-O", image, RawOptions().run(10, 20));
  ASSERT_TRUE(succeeded(splice({"-O", "-x", "-oout.raw"})));
  EXPECT_EQ(output(), raw_bytes(image));

  EXPECT_TRUE(failed_with(splice({"-x", "-q", "-oout2.raw"}), "Error opening -q for input"));
  EXPECT_FALSE(file_exists(dir / "out2.raw"));

  // After --, every argument is an input, -o too; -- itself is none, a second one is.
  write_raw(dir / "-oa.raw", image, RawOptions().run(0, 10));
  ASSERT_TRUE(succeeded(splice({"-o", "out3.raw", "--", "-oa.raw", "-O"})));
  EXPECT_EQ(output("out3.raw"), raw_bytes(image));
  EXPECT_TRUE(
      failed_with(splice({"-x", "--", "-oout4.raw"}), "Error opening -oout4.raw for input"));
  EXPECT_TRUE(failed_with(splice({"-oout5.raw", "--", "-x", "--"}), "Error opening -- for input"));
  for (const char* name : {"out4.raw", "out5.raw", "--"}) EXPECT_FALSE(file_exists(dir / name));
}

// --help and --version among the options, whatever the others are: the text alone on standard
// output, status 0, nothing written; after -- or as the name after a lone -o they are names.
// The usage names every option the manual page lists, whose version is the program's.
TEST_F(Splice, HelpAndVersion) {
  const std::vector<std::string> options = man_page_options(MAN_PAGE);
  ASSERT_GE(options.size(), 4u) << "the page's options were not found";
  EXPECT_EQ(man_page_version(MAN_PAGE), PALVEX_VERSION);
  const Image image = make_image(4, 2);
  write_raw(dir / "a.raw", image);
  const std::string version = std::string("splice ") + PALVEX_VERSION + "\n";
  const struct {
    Args args;
    bool help;  // else the version
  } cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"nothing.raw", "--help", "-oout.raw"}, true},
      {{"a.raw", "-oout.raw", "--version", "--help"}, false},
  };
  for (const auto& c : cases) {
    const RunResult r = splice(c.args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    if (c.help)
      EXPECT_EQ(help_faults(r.out, "splice", options), "");
    else
      EXPECT_EQ(r.out, version);
  }
  EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"a.raw"});
  EXPECT_TRUE(failed_with(splice({"-oout.raw", "--", "--help"}), "Error opening --help for input"));
  ASSERT_TRUE(succeeded(splice({"-o", "--version", "a.raw"})));
  EXPECT_EQ(output("--version"), raw_bytes(image));
}

TEST_F(Splice, NoInputIsAnError) {
  write_file(dir / "keep.raw", std::string("old output"));
  backdate(dir / "keep.raw");
  const FileSnapshot before = snapshot(dir / "keep.raw");
  EXPECT_TRUE(failed_with(splice({"-oout.raw"}), "No input file specified\n"));
  EXPECT_FALSE(file_exists(dir / "out.raw"));
  EXPECT_TRUE(failed_with(splice({"-o", "keep.raw"}), "No input file specified\n"));
  EXPECT_EQ(snapshot(dir / "keep.raw"), before);
}

TEST_F(Splice, NoOutputName) {
  const Image image = make_image(4, 10);
  write_raw(dir / "a.raw", image);
  const std::vector<Args> cases = {
      {},
      {"a.raw"},
      {"a.raw", "-o"},               // -o with nothing after it
      {"-oout.raw", "a.raw", "-o"},  // a trailing -o replaces the earlier name with none
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    EXPECT_TRUE(failed_with(splice(args), "No output file specified\n"));
  }
  EXPECT_FALSE(file_exists(dir / "out.raw"));
  EXPECT_FALSE(file_exists(dir / "-o"));
}

// ---------------------------------------------------------------------------
// Inputs that cannot be registered: no output is created, an existing one is left alone.

struct BadInput {
  std::string name;
  RawOptions options;  // the bad input; the good ones are 4x100, scanlines 0-49 and 80-99
  std::uint16_t width = 4;
  // The size of a bad input whose size differs from the two good ones': wherever it is named,
  // it is the one that does not fit. Empty for the other faults.
  std::string other_size{};
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::vector<BadInput> bad_inputs() {
  std::vector<BadInput> cases = {
      {"WidthDiffers", RawOptions().run(50, 100), 5, "5x100"},
      {"HeaderWidthDiffers", RawOptions().run(50, 100).header(3, 100), 4, "3x100"},
      {"HeaderHeightDiffers", RawOptions().run(50, 100).header(4, 101), 4, "4x101"},
  };
  // Every cut inside the header and the first record (4 + 14 bytes): without both whole an
  // input has no place in the order.
  const char* const named[18] = {
      "Empty", "OneByte", "TwoBytes", "ThreeBytes", "HeaderOnly", nullptr, "HeaderAndRecordNumber"};
  for (std::size_t cut = 0; cut < 4 + 14; ++cut) {
    std::string name = named[cut] != nullptr ? named[cut] : "CutAt" + std::to_string(cut);
    if (cut == 4 + 14 - 1) name = "FirstRecordShortByOne";
    cases.push_back({name, RawOptions().run(50, 100).truncate(cut)});
  }
  return cases;
}

class Registration : public Splice, public ::testing::WithParamInterface<BadInput> {};

TEST_P(Registration, FailsBeforeTheOutputIsTouched) {
  const BadInput& c = GetParam();
  write_raw(dir / "good.raw", make_image(4, 100), RawOptions().run(0, 50));
  write_raw(dir / "bad.raw", make_image(c.width, 100), c.options);
  write_raw(dir / "after.raw", make_image(4, 100), RawOptions().run(80, 100));
  write_file(dir / "keep.raw", std::string("old output"));
  backdate(dir / "keep.raw");
  const FileSnapshot before = snapshot(dir / "keep.raw");
  const FileSnapshot good_before = snapshot(dir / "good.raw");
  const FileSnapshot bad_before = snapshot(dir / "bad.raw");

  // The bad input second, then first, where it is the first to be registered.
  for (const bool bad_first : {false, true}) {
    SCOPED_TRACE(bad_first ? "named first" : "named second");
    const Args inputs = bad_first ? Args{"bad.raw", "good.raw", "after.raw"}
                                  : Args{"good.raw", "bad.raw", "after.raw"};
    const std::string message = c.other_size.empty()
                                    ? "Error opening bad.raw for input"
                                    : "bad.raw does not fit: it is " + c.other_size +
                                          ", but the image is 4x100, as " + "good.raw is\n";
    Args args = inputs;
    args.push_back("-onew.raw");
    EXPECT_TRUE(failed_with(splice(args), message));
    EXPECT_FALSE(file_exists(dir / "new.raw"));
    args = inputs;
    args.insert(args.begin(), "-okeep.raw");
    EXPECT_TRUE(failed_with(splice(args), message));
    EXPECT_EQ(snapshot(dir / "keep.raw"), before);
  }
  EXPECT_EQ(snapshot(dir / "good.raw"), good_before);
  EXPECT_EQ(snapshot(dir / "bad.raw"), bad_before);
}

INSTANTIATE_TEST_SUITE_P(Splice, Registration, ::testing::ValuesIn(bad_inputs()),
                         case_name<BadInput>);

// The image's size is the one most inputs have, of sizes equally common the first named input's;
// the first input as named of another size is the one that does not fit. Faults that keep an
// input from being registered come first, whatever their place.
TEST_F(Splice, TheInputOfAnotherSizeIsTheOneNamed) {
  write_raw(dir / "a.raw", make_image(4, 10), RawOptions().run(0, 5));  // parts of a 4x10 image
  write_raw(dir / "b.raw", make_image(4, 10), RawOptions().run(5, 10));
  write_raw(dir / "c.raw", make_image(4, 10), RawOptions().run(3, 10));
  write_raw(dir / "wide.raw", make_image(5, 10), RawOptions().run(0, 5));  // of a 5x10 image
  write_raw(dir / "wide2.raw", make_image(5, 10), RawOptions().run(5, 10));
  write_raw(dir / "tall.raw", make_image(4, 11), RawOptions().run(0, 5));  // of a 4x11 image
  const std::string wide_misfit = "wide.raw does not fit: it is 5x10, but the image is 4x10, as ";
  const struct {
    const char* what;
    Args inputs;
    std::string message;
  } cases[] = {
      {"named first of three", {"wide.raw", "a.raw", "b.raw"}, wide_misfit + "a.raw is\n"},
      {"named last of three", {"b.raw", "a.raw", "wide.raw"}, wide_misfit + "b.raw is\n"},
      {"another height",
       {"a.raw", "tall.raw", "b.raw"},
       "tall.raw does not fit: it is 4x11, but the image is 4x10, as a.raw is\n"},
      {"one input of each size: the first named sets it",
       {"wide.raw", "a.raw"},
       "a.raw does not fit: it is 4x10, but the image is 5x10, as wide.raw is\n"},
      {"two of each size", {"a.raw", "wide.raw", "wide2.raw", "b.raw"}, wide_misfit + "a.raw is\n"},
      {"two of one size, one each of two others",
       {"tall.raw", "a.raw", "wide.raw", "b.raw"},
       "tall.raw does not fit: it is 4x11, but the image is 4x10, as a.raw is\n"},
      {"an input that cannot be opened, named later",
       {"wide.raw", "a.raw", "b.raw", "none.raw"},
       "Error opening none.raw for input"},
  };
  write_file(dir / "keep.raw", std::string("old output"));
  backdate(dir / "keep.raw");
  const FileSnapshot before = snapshot(dir / "keep.raw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Args args = c.inputs;
    args.push_back("-okeep.raw");
    EXPECT_TRUE(failed_with(splice(args), c.message));
    EXPECT_EQ(snapshot(dir / "keep.raw"), before);
  }
  ASSERT_TRUE(succeeded(splice({"c.raw", "a.raw", "-oout.raw"})));  // c.raw overlaps a.raw
  EXPECT_EQ(output(), raw_bytes(make_image(4, 10)));
}

// Names that are no file splice can read: each is named, nothing is created, and an existing
// output is left alone.
TEST_F(Splice, InputsThatCannotBeOpenedAreNamed) {
  write_raw(dir / "a.raw", make_image(4, 10));
  std::filesystem::create_directory(dir / "frames.raw");
  write_file(dir / "keep.raw", std::string("old output"));
  backdate(dir / "keep.raw");
  const FileSnapshot before = snapshot(dir / "keep.raw");
  for (const std::string name : {"nothing.raw", "", "frames.raw", "/dev/null"}) {
    SCOPED_TRACE("'" + name + "'");
    for (const bool named_first : {false, true}) {
      const Args inputs = named_first ? Args{name, "a.raw"} : Args{"a.raw", name};
      Args args = inputs;
      args.push_back("-oout.raw");
      EXPECT_TRUE(failed_with(splice(args), "Error opening " + name + " for input"));
      EXPECT_FALSE(file_exists(dir / "out.raw"));
      args = inputs;
      args.push_back("-okeep.raw");
      EXPECT_TRUE(failed_with(splice(args), "Error opening " + name + " for input"));
      EXPECT_EQ(snapshot(dir / "keep.raw"), before);
    }
  }
  EXPECT_FALSE(file_exists(dir / "nothing.raw")) << "a missing input was created";
}

TEST_F(Splice, UnreadableInputIsRefused) {
  if (!can_run_unprivileged(SPLICE_BIN))
    GTEST_SKIP() << "as root, with no way to run splice as another user, no file is unreadable";
  // The user nobody may enter the directory but not read the input.
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  write_raw(dir / "locked.raw", make_image(4, 4, 3));
  fs::permissions(dir / "locked.raw", fs::perms::none);
  write_file(dir / "keep.raw", std::string("old output"));
  backdate(dir / "keep.raw");
  const FileSnapshot before = snapshot(dir / "keep.raw");
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r = run(unprivileged({SPLICE_BIN, "locked.raw", "-o", "keep.raw"}), options);
  fs::permissions(dir / "locked.raw", fs::perms::owner_all);
  EXPECT_TRUE(failed_with(r, "Error opening locked.raw for input"));
  EXPECT_EQ(snapshot(dir / "keep.raw"), before);
}

// Of two inputs, the first header sets the size whatever it holds, 0 included; the other must
// match it exactly.
TEST_F(Splice, FirstHeaderSetsTheSizeEvenWhenZero) {
  const Image empty_rows = make_image(0, 3);  // records of just their number
  write_raw(dir / "a.raw", empty_rows, RawOptions().run(0, 2));
  write_raw(dir / "b.raw", empty_rows, RawOptions().run(1, 3));
  ASSERT_TRUE(succeeded(splice({"b.raw", "a.raw", "-oout.raw"})));
  EXPECT_EQ(output(), raw_bytes(empty_rows));

  write_raw(dir / "w4.raw", make_image(4, 3));
  EXPECT_TRUE(failed_with(splice({"a.raw", "w4.raw", "-onew.raw"}),
                          "w4.raw does not fit: it is 4x3, but the image is 0x3, as a.raw is\n"));

  // A header of height 0 followed by one record of a 4-wide image.
  write_raw(dir / "h0.raw", make_image(4, 1), RawOptions().header(4, 0));
  EXPECT_TRUE(failed_with(splice({"h0.raw", "w4.raw", "-onew.raw"}),
                          "w4.raw does not fit: it is 4x3, but the image is 4x0, as h0.raw is\n"));
  EXPECT_FALSE(file_exists(dir / "new.raw"));
}

// ---------------------------------------------------------------------------
// Sizes beyond signed 16-bit values

// Zero and 65535 sizes: records of any width are copied; a header alone is refused whatever it
// says, and so is an image of height 0, which no record can belong to.
TEST_F(Splice, ZeroAnd65535SizesInEveryCombination) {
  struct Shape {
    std::uint16_t width, height;
    std::uint16_t held;   // records 0..held-1 in the file
    std::string refusal;  // splice's message, or empty when the image is complete
  };
  const std::vector<Shape> shapes = {
      {0, 0, 3, "Scanline 0 of a.raw lies outside the image, which is 0 scanlines high\n"},
      {0, 65535, 65535, ""},
      {65535, 0, 3, "Scanline 0 of a.raw lies outside the image, which is 0 scanlines high\n"},
      {65535, 65535, 3, "Scanline 3 is missing: a.raw ends at scanline 2 and no input follows\n"},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const Bytes file =
        raw_bytes(make_image(s.width, s.held, 5), RawOptions().header(s.width, s.height));
    write_file(dir / "a.raw", file);
    std::filesystem::remove(dir / "out.raw");
    if (s.refusal.empty()) {
      ASSERT_TRUE(succeeded(splice({"a.raw", "-oout.raw"})));
      EXPECT_EQ(output(), file);
    } else {
      EXPECT_TRUE(failed_with(splice({"a.raw", "-oout.raw"}), s.refusal));
      EXPECT_FALSE(file_exists(dir / "out.raw"));
    }

    write_file(dir / "h.raw", raw_header(s.width, s.height));
    EXPECT_TRUE(failed_with(splice({"h.raw", "-o", "o2.raw"}), "Error opening h.raw for input"));
    EXPECT_FALSE(file_exists(dir / "o2.raw"));
  }
}

TEST_F(Splice, WidestImage) {
  const Image image = make_image(65535, 3);
  write_raw(dir / "a.raw", image, RawOptions().run(0, 2));
  write_raw(dir / "b.raw", image, RawOptions().run(1, 3));
  ASSERT_TRUE(succeeded(splice({"b.raw", "a.raw", "-oout.raw"})));
  EXPECT_EQ(output(), raw_bytes(image));
}

// First scanlines above 32767 order after the ones below it.
TEST_F(Splice, TallImageOrdersFirstScanlinesUnsigned) {
  const Image image = make_image(1, 40000);
  write_raw(dir / "a.raw", image, RawOptions().run(0, 20000));
  write_raw(dir / "b.raw", image, RawOptions().run(19990, 35000));
  write_raw(dir / "c.raw", image, RawOptions().run(34000, 40000));
  ASSERT_TRUE(succeeded(splice({"c.raw", "b.raw", "a.raw", "-oout.raw"})));
  const Bytes out = output();
  ASSERT_EQ(out.size(), raw_bytes(image).size());
  EXPECT_TRUE(out == raw_bytes(image));
}

// No memory for the record buffer. The address-space limit is searched for at
// which a run over a 1-pixel-wide image just succeeds; the buffer of the widest
// image (192 KiB more) cannot be had there.
TEST_F(Splice, NoMemoryForTheRecordBuffer) {
#ifdef SPLICE_TESTS_SANITIZED
  GTEST_SKIP()
      << "the sanitizers need far more address space than any limit that makes the buffer fail";
#endif
  write_raw(dir / "narrow.raw", make_image(1, 4));
  write_raw(dir / "wide.raw", make_image(65535, 1));
  auto run_with = [this](const std::string& input, rlim_t limit) {
    RunOptions options;
    options.limits = {{RLIMIT_AS, limit}};
    return splice({input, "-oout.raw"}, options);
  };
  rlim_t fails = 1 << 20, works = rlim_t{1} << 30;
  ASSERT_TRUE(succeeded(run_with("narrow.raw", works)));
  while (works - fails > 4096) {
    const rlim_t mid = fails + (works - fails) / 2;
    (run_with("narrow.raw", mid).status == 0 ? works : fails) = mid;
  }
  EXPECT_TRUE(failed_with(run_with("wide.raw", works), "Could not allocate scanline buffer\n"));
  EXPECT_TRUE(succeeded(run_with("wide.raw", works + (1 << 20))));
}

// ---------------------------------------------------------------------------
// The output must never be one of the inputs: opening it would truncate that input.

TEST_F(Splice, RefusesAnOutputThatIsAnInput) {
  const Image image = make_image(4, 100);
  write_raw(dir / "a.raw", image, RawOptions().run(0, 60));
  write_raw(dir / "b.raw", image, RawOptions().run(50, 100));
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink("a.raw", dir / "link.raw");
  std::filesystem::create_hard_link(dir / "b.raw", dir / "hard.raw");
  backdate(dir / "a.raw");
  backdate(dir / "b.raw");
  const FileSnapshot a = snapshot(dir / "a.raw");
  const FileSnapshot b = snapshot(dir / "b.raw");

  const std::vector<std::string> outputs = {
      "a.raw",
      "b.raw",
      "./a.raw",
      "sub/../b.raw",
      (dir / "a.raw").string(),
      (dir.path() / "." / "b.raw").string(),
      "link.raw",
      "hard.raw",
  };
  for (const std::string& name : outputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(failed_with(splice({"a.raw", "b.raw", "-o", name}),
                            "Output file " + name + " is also an input\n"));
    EXPECT_EQ(snapshot(dir / "a.raw"), a);
    EXPECT_EQ(snapshot(dir / "b.raw"), b);
  }
  // An input named through a link is the same file too.
  EXPECT_TRUE(failed_with(splice({"link.raw", "b.raw", "-oa.raw"}),
                          "Output file a.raw is also an input\n"));
  EXPECT_EQ(snapshot(dir / "a.raw"), a);
}

// ---------------------------------------------------------------------------
// Write errors end with a message and status -1, never 0 over an incomplete output, and never
// by a signal.

TEST_F(Splice, WriteErrorsAreReported) {
  const Image image = make_image(3, 4, 21);
  write_raw(dir / "a.raw", image, RawOptions().run(0, 2));
  write_raw(dir / "b.raw", image, RawOptions().run(2, 4));
  write_raw(dir / "small.raw", make_image(4, 10));
  write_raw(dir / "large.raw", make_image(100, 200));  // far beyond one stream buffer
  const std::vector<Args> cases = {
      {"small.raw", "-o/dev/full"},       // at close
      {"a.raw", "b.raw", "-o/dev/full"},  // at close, after two inputs
      {"large.raw", "-o/dev/full"},       // mid-copy
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(args.front());
    EXPECT_TRUE(failed_with(splice(args), "Error writing /dev/full\n"));
  }
}

TEST_F(Splice, OutputDirectoryMissing) {
  write_raw(dir / "a.raw", make_image(3, 4, 21));
  EXPECT_TRUE(
      failed_with(splice({"a.raw", "-o", "no/out.raw"}), "Error opening no/out.raw for output\n"));
  EXPECT_FALSE(file_exists(dir / "no"));
}

// A limit at the output's size lets the run succeed; any lower one, cutting the header, a record
// or a record larger than one stream buffer, is a write error, as on a full disk, and leaves the
// earlier output as it was and nothing beside it.
TEST_F(Splice, FileSizeLimitIsAWriteErrorNotASignal) {
  struct Case {
    const char* what;
    Image image;
    std::size_t split;  // a.raw holds scanlines 0..split+19, b.raw split..height-1
    std::vector<rlim_t> limits;
  };
  const std::vector<Case> cases = {
      {"records of 302 bytes", make_image(100, 200), 100, {2, 3000}},
      {"records of 6002 bytes", make_image(2000, 12, 4), 6, {0, 3, 6000, 40000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_raw(dir / "a.raw", c.image,
              RawOptions().run(0, std::min<std::size_t>(c.split + 20, c.image.height)));
    write_raw(dir / "b.raw", c.image, RawOptions().run(c.split, c.image.height));
    const auto size = static_cast<rlim_t>(raw_bytes(c.image).size());

    RunOptions at_limit;
    at_limit.limits = {{RLIMIT_FSIZE, size}};
    EXPECT_TRUE(succeeded(splice({"a.raw", "b.raw", "-oout.raw"}, at_limit)));
    EXPECT_EQ(output(), raw_bytes(c.image));

    std::vector<rlim_t> limits = c.limits;
    limits.push_back(size - 8);
    limits.push_back(size - 1);
    for (const rlim_t limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      RunOptions options;
      options.limits = {{RLIMIT_FSIZE, limit}};
      const RunResult r = splice({"a.raw", "b.raw", "-oout.raw"}, options);
      EXPECT_EQ(r.signal, 0);
      EXPECT_TRUE(failed_with(r, "Error writing out.raw\n"));
      EXPECT_EQ(output(), raw_bytes(c.image));
      EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.raw", "b.raw", "out.raw"}));
    }
  }
}

// ---------------------------------------------------------------------------
// Inputs that change after they were registered. FIFOs let the test act at the exact moment
// splice opens an input, and splice opens its inputs one at a time: a and b to register them,
// a and b again to check what their copy will give, then a to copy it, then b.

TEST_F(Splice, InputChangedWhenItsTurnComes) {
  const Image image = make_image(4, 100);
  enum class Change { first_empty, second_gone, first_shorter };
  struct Case {
    const char* what;
    Change change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the first input is empty at copy time", Change::first_empty,
       "Error opening a.fifo for input"},
      {"the second input is gone at copy time", Change::second_gone,
       "Error opening b.fifo for input"},
      // The records are checked again as they are copied.
      {"the first input is shorter at copy time", Change::first_shorter,
       "Scanline 41 is missing: a.fifo ends at scanline 40 and b.fifo begins at scanline 50\n"},
  };
  // What the output held before: the run, which failed after it began its own, leaves it so and
  // nothing of its own beside it.
  const Bytes earlier = raw_bytes(make_image(2, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.fifo", "b.fifo"}) std::filesystem::remove(dir / name);
    write_file(dir / "out.raw", earlier);
    Fifo a(dir / "a.fifo");  // scanlines 0..49
    Fifo b(dir / "b.fifo");  // scanlines 50..99
    const Bytes a_whole = raw_bytes(image, RawOptions().run(0, 50));
    const Bytes b_whole = raw_bytes(image, RawOptions().run(50, 100));

    bool served = false;
    std::thread writer([&] {
      if (!a.wait_for_reader() || !a.send_and_close(raw_bytes(image, RawOptions().run(0, 2))))
        return;
      if (!b.wait_for_reader() || !b.send_and_close(raw_bytes(image, RawOptions().run(50, 51))))
        return;
      if (!a.wait_for_reader() || !a.send_and_close(a_whole)) return;
      if (!b.wait_for_reader() || !b.send_and_close(b_whole)) return;
      if (!a.wait_for_reader()) return;  // copying a; b comes next
      switch (c.change) {
        case Change::first_empty:
          a.close_writer();
          break;
        case Change::second_gone:
          std::filesystem::remove(dir / "b.fifo");
          if (!a.send_and_close(a_whole)) return;
          break;
        case Change::first_shorter:
          if (!a.send_and_close(raw_bytes(image, RawOptions().run(0, 41)))) return;
          if (!b.wait_for_reader() || !b.send_and_close(b_whole)) return;
          break;
      }
      served = true;
    });
    RunOptions options;
    options.timeout = std::chrono::seconds(15);
    const RunResult r = splice({"a.fifo", "b.fifo", "-oout.raw"}, options);
    writer.join();
    ASSERT_TRUE(served) << describe(r);
    EXPECT_TRUE(failed_with(r, c.message));
    EXPECT_EQ(output(), earlier);
    std::set<std::string> left = folder_names(dir.path());
    left.erase("a.fifo");
    left.erase("b.fifo");
    EXPECT_EQ(left, std::set<std::string>{"out.raw"});
  }
}

// ---------------------------------------------------------------------------
// Round trip: an image cut into overlapping runs, named in random order, comes back whole.

TEST_F(Splice, RoundTripOfOverlappingParts) {
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t lo, std::size_t hi) {  // uniform in [lo, hi]
      return lo + static_cast<std::size_t>(rng() % (hi - lo + 1));
    };
    const auto width = static_cast<std::uint16_t>(pick(1, 40));
    const auto height = static_cast<std::uint16_t>(pick(8, 120));
    const std::size_t count = pick(2, 8);
    const Image image = make_image(width, height, seed);

    // Distinct first scanlines, the first at 0; each part runs at least up to
    // where the next begins and possibly well into it.
    std::vector<std::size_t> starts = {0};
    while (starts.size() < count) {
      const std::size_t s = pick(1, height - 1u);
      if (std::find(starts.begin(), starts.end(), s) == starts.end()) starts.push_back(s);
    }
    std::sort(starts.begin(), starts.end());
    Args args;
    std::string trace = "seed " + std::to_string(seed) + ":";
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t end = i + 1 < count ? pick(starts[i + 1], height) : height;
      const std::string name = numbered("part", i);
      write_raw(dir / name, image, RawOptions().run(starts[i], end));
      args.push_back(name);
      trace += " [" + std::to_string(starts[i]) + "," + std::to_string(end) + ")";
    }
    std::shuffle(args.begin(), args.end(), rng);
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(pick(0, count)), "-oout.raw");
    SCOPED_TRACE(trace);

    ASSERT_TRUE(succeeded(splice(args)));
    EXPECT_TRUE(output() == raw_bytes(image));
  }
}

}  // namespace
