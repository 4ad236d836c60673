// palvex's program: options, usage, banner and the run sequence.
#include "palvex.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "common/color_count.h"
#include "common/diagnostics.h"
#include "common/progress.h"
#include "common/refine_count.h"
#include "gif/gif_writer.h"
#include "mapping/color_lookup.h"
#include "mapping/pixel_pass.h"
#include "output/output_file.h"
#include "palette_lookup.h"
#include "quantize/box_averages.h"
#include "quantize/box_sums.h"
#include "quantize/histogram.h"
#include "quantize/median_cut.h"
#include "quantize/palette_file.h"
#include "quantize/palette_store.h"
#include "raw/raw_image.h"

namespace palvex {
namespace {

PhaseHook phase_hook = nullptr;

// The phase line. A pass over the file of `pass_bytes` bytes follows it;
// on a terminal its line stays open for the pass to show how far it is.
void progress(const char* phase, std::uint64_t pass_bytes = 0) {
  const std::string line = std::string(phase) + "...";
  const bool open = pass_bytes != 0 && pass_progress::on_terminal();
  report(open ? line : line + "\n");
  if (open) pass_progress::begin(line, pass_bytes);
  if (phase_hook != nullptr) phase_hook(phase);
}

// Every pass reads the header and the first `height` records.
std::uint64_t pass_bytes(const RawImage& image) {
  return 4 + std::uint64_t{image.height} * image.record_size();
}

bool has_dot(const std::string& name) { return name.find('.') != std::string::npos; }

void usage() {
  report(
      "Usage: palvex [-N] [-d] [-ifilename] [-ofilename] rootname\n"
      "\t-N specifies quantize to N colors (must be power of 2)\n"
      "\t-d specifies Floyd-Steinberg dithering\n"
      "\t-i[filename] specifies input filename (default extension .RAW)\n"
      "\t-o[filename] specifies output filename (default extension .GIF)\n"
      "\trootname specifies root name of .RAW input and .GIF output files.\n\n");
}

// The usage with every option, for --help: on standard output, as asked for.
constexpr char kHelp[] =
    "Usage: palvex [-N] [-d | -s] [-r[K]] [-ifilename] [-ofilename] [-pfilename] rootname\n"
    "       palvex --help | --version\n"
    "\t-N specifies quantize to N colors (must be power of 2)\n"
    "\t-d or -D diffuses each pixel's error: 3/8 right, 3/8 below, 2/8 below-right\n"
    "\t-s diffuses with the same weights, each share cut toward zero: still in animations\n"
    "\t-r[K] refines the palette over the image's cells, at most K times (default 20)\n"
    "\t-i[filename] specifies input filename (default extension .RAW)\n"
    "\t-o[filename] specifies output filename (default extension .GIF)\n"
    "\t-p[filename] converts with the colors of a palette file (default extension .gpl)\n"
    "\trootname specifies root name of .RAW input and .GIF output files.\n"
    "\t--help prints this text, --version the version of palvex\n";

// --help or --version anywhere among the arguments, the first of them:
// its text on standard output and nothing else. False when neither is there.
bool answer_information(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return true;
    }
    if (arg == "--version") {
      std::fputs("palvex " PALVEX_VERSION "\n", stdout);
      return true;
    }
  }
  return false;
}

// True when both names exist and are one file, whatever the spelling or link.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writing the output would destroy an input or a palette that is the same
// file.
void refuse_same_file(const std::string& input_name, const std::string& output_name,
                      const std::string& palette_name) {
  if (same_file(input_name, output_name))
    fatal("Input and output are the same file: " + output_name + "\n", 2);
  if (!palette_name.empty() && same_file(palette_name, output_name))
    fatal("Palette and output are the same file: " + output_name + "\n", 2);
}

}  // namespace

void set_phase_hook(PhaseHook hook) { phase_hook = hook; }

void parse_options(int argc, char** argv, std::string& input_name, std::string& output_name,
                   std::string& palette_name, std::int16_t& dither, std::int16_t& color_count,
                   int& refine) {
  dither = kNoDiffusion;
  refine = 0;
  color_count = 256;
  input_name.clear();
  output_name.clear();
  palette_name.clear();
  std::string rootname;
  // -d and -s: each alone chooses its diffusion.
  bool shifted = false, stable = false;

  if (argc <= 1) usage();

  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (!arg.empty() && arg[0] == '-') {
      const char option = arg.size() > 1 ? arg[1] : '\0';
      if (option >= '0' && option <= '9') {
        color_count = parse_color_count(arg);
      } else if ((option == 'd' || option == 'D') && arg.size() == 2) {
        shifted = true;
      } else if (option == 's' && arg.size() == 2) {
        stable = true;
      } else if (option == 'r') {
        refine = parse_refine_count(arg);
      } else if (option == 'i') {
        const std::string name = arg.substr(2);
        if (!input_name.empty())
          report("Warning: input file " + name + " subsumes prior input file " + input_name +
                 ".\n");
        input_name = has_dot(name) ? name : name + ".RAW";
      } else if (option == 'o') {
        const std::string name = arg.substr(2);
        if (!output_name.empty())
          report("Warning: output file " + name + " subsumes prior output file " + output_name +
                 ".\n");
        output_name = has_dot(name) ? name : name + ".GIF";
      } else if (option == 'p') {
        const std::string name = arg.substr(2);
        if (!palette_name.empty())
          report("Warning: palette file " + name + " subsumes prior palette file " + palette_name +
                 ".\n");
        palette_name = palette_file_name(name);
      } else {
        // Unknown letters, a lone '-', and -d, -D or -s with more after them.
        fatal("Bad command-line option " + arg.substr(1) + "\n", 2);
      }
    } else {
      if (!rootname.empty())
        report("Warning: filename " + arg + " subsumes prior filename " + rootname + ".\n");
      rootname = arg;
    }
  }

  if (shifted && stable) fatal("-d and -s are two error diffusions; give one of them\n", 2);
  dither = stable ? kStableDiffusion : shifted ? kDiffusion : kNoDiffusion;
  // A palette from a file is used as it is.
  if (refine > 0 && !palette_name.empty())
    fatal("-r refines a computed palette; it does not go with -p, whose palette is used as it is\n",
          2);
  if (input_name.empty()) {
    if (rootname.empty()) fatal("Did not specify input file\n", 2);
    input_name = has_dot(rootname) ? rootname : rootname + ".raw";
  }
  if (output_name.empty()) {
    if (rootname.empty()) fatal("Did not specify output file\n", 2);
    output_name = has_dot(rootname) ? rootname : rootname + ".gif";
  }
}

int palvex_main(int argc, char** argv) {
  if (answer_information(argc, argv)) return 0;

  // A conversion starts from nothing, even after an earlier one in this
  // process ended early, and leaves nothing behind.
  release_lookup();
  reset_representatives();

  // 1. The histogram comes first: without it there is nothing to do.
  std::unique_ptr<Histogram> histogram(new (std::nothrow) Histogram);
  if (!histogram) fatal("Out of memory allocating histogram\n", 1);

  // 2. Banner, the only text on standard output.
  std::fputs(
      "Palvex-Zorim: Convert .RAW files to GIF format\n"
      "Median-cut color quantization with optional error diffusion.\n"
      "By the palvex developers; free to use, copy and change.\n"
      "\n",
      stdout);

  // 3. Command line.
  std::string input_name, output_name, palette_name;
  std::int16_t dither = 0, color_count = 256;
  int refine = 0;
  parse_options(argc, argv, input_name, output_name, palette_name, dither, color_count, refine);

  // 4. The input and its size. Such a run as would overwrite the input or
  // the palette with the output stops before any pass.
  RawImage image(input_name, dither);
  refuse_same_file(input_name, output_name, palette_name);
  plan_lookup(image);

  // With -p the palette comes from its file, read first: a bad palette ends
  // the run before the long passes. It replaces the median cut and the
  // representatives pass; the histogram pass still checks every record.
  ColorLookup* lookup = nullptr;
  if (!palette_name.empty()) {
    progress("Reading palette");
    // A count below 2 is the GIF writer's to refuse, as without -p; the
    // palette is held only to the table's 256 entries then.
    lookup = install_palette(read_palette_file(palette_name, color_count < 2 ? 256 : color_count));
  }

  // 5. Histogram pass.
  progress("Histogramming", pass_bytes(image));
  HistImage(image, *histogram);
  pass_progress::end();

  if (palette_name.empty()) {
    // 6. Median cut.
    progress("Quantizing");
    set_box_list(median_cut(*histogram, color_count));

    // 7. Representatives pass and palette.
    progress("Finding representatives", pass_bytes(image));
    // With -r the pass sums by cell, and each box gets the sums of its
    // cells: the same box sums, and the cells' for the refinement.
    build_cell_box_map();
    if (refine > 0) start_cell_sums();
    ReadImage(image, refine > 0 ? accumulate_by_cell : accumulate);
    pass_progress::end();
    histogram.reset();
    if (refine > 0) {
      add_cell_sums_to_boxes();
      progress("Refining palette");
      lookup = FindRefinedAverages(cell_sums(), refine);
      // The cells' table is not needed by the pixel pass, whose buffers
      // and tables make the run's peak.
      release_cell_sums();
    } else {
      lookup = FindAverages();
    }
  } else {
    // Without the median cut, which refuses it, an image without pixels
    // would make a GIF of no width or height, which decoders reject.
    if (image.width == 0 || image.height == 0) fatal("The image has no pixels to convert.\n", 1);
    histogram.reset();
  }

  // 8. Pixel pass, seeded with palette entry 0 (of a computed palette the
  // darkest color).
  progress("Writing GIF file", pass_bytes(image));
  start_pixels(image, lookup, darkest_entry());

  // 9. The output is begun only now, after the whole analysis: a temporary
  // file beside it, renamed over it once the GIF is complete, so a run that
  // fails from here on leaves an existing file as it was.
  refuse_same_file(input_name, output_name, palette_name);
  OutputFile out(output_name);
  if (!out.open()) fatal("Could not create output file " + output_name + "\n", 1);

  // 10-12. The stream, the file put in place, then the end of the pixel pass.
  write_gif(image, out.stream(), color_count, color_map());
  switch (out.finish()) {
    case OutputFile::Status::ok:
      break;
    case OutputFile::Status::write_failed:
      fatal("error writing output file\n", 1);
    case OutputFile::Status::cannot_create:
      fatal("Could not create output file " + output_name + "\n", 1);
  }
  end_pixels(image);
  pass_progress::end();
  release_lookup();
  reset_representatives();
  return 0;
}

}  // namespace palvex
