// The run of palcut: the command line, the inputs summed, and the output
// written whole or not at all.
#include "palcut.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>

#include "cell_stats.h"
#include "common/color_count.h"
#include "common/diagnostics.h"
#include "common/refine_count.h"
#include "cut.h"
#include "inputs.h"
#include "output/output_file.h"
#include "quantize/palette_file.h"
#include "stats_file.h"

namespace palcut {
namespace {

using palvex::fatal;

// The usage for a command line without arguments, on standard error.
constexpr char kUsage[] =
    "Usage: palcut [-N] [-r[K]] [-s] -oNAME input...\n"
    "\t-N specifies a palette of at most N colors (power of 2 from 2 to 256, default 256)\n"
    "\t-r[K] refines the palette over the inputs' cells, at most K times (default 20)\n"
    "\t-s writes the summed statistics of the inputs instead of a palette\n"
    "\t-oNAME or -o NAME names the output file\n"
    "\tinput is a .RAW image or a statistics file written by palcut -s\n\n";
// The usage with every option, for --help: on standard output, as asked for.
constexpr char kHelp[] =
    "Usage: palcut [-N] [-r[K]] [-s] -oNAME [--] input...\n"
    "       palcut --help | --version\n"
    "\t-N specifies a palette of at most N colors (power of 2 from 2 to 256, default 256)\n"
    "\t-r[K] refines the palette over the inputs' cells, at most K times (default 20)\n"
    "\t-s writes the summed statistics of the inputs instead of a palette\n"
    "\t-oNAME or -o NAME names the output file\n"
    "\t-- makes every argument after it an input, even one that begins with -\n"
    "\tinput is a .RAW image or a statistics file written by palcut -s\n"
    "\t--help prints this text, --version the version of palcut\n";

void usage() { palvex::report(kUsage); }

// -N as the converter reads it; a GIF color table has at least two entries.
std::int16_t parse_count(const std::string& arg) {
  const std::int16_t count = palvex::parse_color_count(arg);
  if (count < 2) fatal("Color count out of range: " + arg.substr(1) + "\n", 2);
  return count;
}

// Writes `name` whole or not at all (output/output_file.h): through a
// temporary file beside it, renamed into place only when `body` and the
// close succeeded, or straight into an output that is no regular file.
void write_output(const std::string& name, const std::function<bool(std::FILE*)>& body) {
  palvex::OutputFile out(name);
  if (!out.open()) fatal("Could not create output file " + name + "\n", 1);
  if (!body(out.stream())) {
    out.discard();
    fatal("Error writing " + name + "\n", 1);
  }
  switch (out.finish()) {
    case palvex::OutputFile::Status::ok:
      return;
    case palvex::OutputFile::Status::write_failed:
      fatal("Error writing " + name + "\n", 1);
    case palvex::OutputFile::Status::cannot_create:
      fatal("Could not create output file " + name + "\n", 1);
  }
}

// --help or --version among the options (before any --), the first of
// them: its text on standard output and nothing else. False when neither is
// there. The name after a lone -o is no option.
bool answer_information(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--") return false;
    if (arg == "-o") {
      ++a;
    } else if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return true;
    } else if (arg == "--version") {
      std::fputs("palcut " PALVEX_VERSION "\n", stdout);
      return true;
    }
  }
  return false;
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  if (argc <= 1) {
    usage();
    std::exit(2);
  }
  bool more_options = true;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (!more_options || arg.size() < 2 || arg[0] != '-') {
      if (arg == "-") fatal("Bad command-line option \n", 2);
      options.inputs.push_back(arg);
    } else if (arg == "--") {
      more_options = false;
    } else if (arg[1] >= '0' && arg[1] <= '9') {
      options.color_count = parse_count(arg);
    } else if (arg == "-s") {
      options.stats_only = true;
    } else if (arg[1] == 'r') {
      options.refine = palvex::parse_refine_count(arg);
    } else if (arg[1] == 'o') {
      // -oNAME or -o NAME; a later -o replaces an earlier one.
      if (arg.size() > 2)
        options.output_name = arg.substr(2);
      else
        options.output_name = a + 1 < argc ? argv[++a] : "";
    } else {
      fatal("Bad command-line option " + arg.substr(1) + "\n", 2);
    }
  }
  // Statistics are summed, never refined: a palette is refined when it is
  // made from them.
  if (options.stats_only && options.refine > 0)
    fatal("-r refines a palette; it does not go with -s, which writes statistics\n", 2);
  if (options.output_name.empty()) fatal("No output file specified\n", 2);
  if (options.inputs.empty()) fatal("No input file specified\n", 2);
  return options;
}

int palcut_main(int argc, char** argv) {
  if (answer_information(argc, argv)) return 0;
  const Options options = parse_options(argc, argv);
  // Everything is read before the output is begun, so an output named
  // like an input replaces it only once its statistics are taken.
  CellStats stats;
  for (const std::string& input : options.inputs) add_input(input, stats);

  if (options.stats_only) {
    write_output(options.output_name, [&](std::FILE* out) { return write_stats_file(out, stats); });
    return 0;
  }
  if (stats.pixels() == 0) fatal("The inputs hold no pixels to make a palette of\n", 1);
  const CutPalette palette = cut_palette(stats, options.color_count, options.refine);
  const std::string title = std::filesystem::path(options.output_name).stem().string();
  write_output(options.output_name, [&](std::FILE* out) {
    return palvex::write_palette_file(out, title, palette.entries, palette.count);
  });
  return 0;
}

}  // namespace palcut
