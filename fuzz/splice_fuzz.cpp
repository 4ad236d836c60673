// Fuzz target: splice, in process.
//
// Input: up to four partial .RAW files separated by the four bytes "SPLT",
// followed by one option byte. Bit 0 chooses "-oNAME" or "-o NAME", bits 1-2
// where among the inputs the output option stands, bits 4-5 the output: a
// file of its own (0 and 1), one of the inputs under another spelling (2), or
// none at all (3).
//
// A plain model of the joining rules predicts every run: which input is
// refused and why (one that cannot be registered, or the first input of a
// size other than the one most inputs have), or the exact bytes of the
// output (the header of that size, then each input's whole records, in the
// order of their first record number, each input up to the record before the
// next one's first), or, when those records are not scanlines 0 to height - 1
// once and in order, the first scanline out of line, which the message names
// first. Checked besides: one message line on failure and none on success,
// inputs never changed, an existing output left alone by every run that
// fails, with nothing beside it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "splice.h"
#include "support/fatal_capture.h"

namespace {

using fuzzsupport::finding;
using fuzzsupport::printable;
using Bytes = std::vector<std::uint8_t>;

constexpr char kSeparator[] = "SPLT";
constexpr std::size_t kSeparatorSize = 4;
constexpr char kPrevious[] = "an earlier output, which a failed run must leave alone";

struct Expected {
  int status = 0;
  std::string err;
  bool output_opened = false;
  Bytes output;
  bool err_is_start = false;  // err is how the message begins; the rest explains it
};

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct Input {
  std::string name;
  Bytes bytes;
  std::uint16_t ymin = 0;
};

// The joining rules, from the inputs in command-line order.
Expected model(std::vector<Input>& inputs, const std::string* output, bool output_is_input) {
  Expected want;
  // Every input needs its header and a whole first record of its own width.
  for (Input& in : inputs) {
    const std::string refused = "Error opening " + in.name + " for input";
    if (in.bytes.size() < 4 || in.bytes.size() < 4 + 3 * std::size_t{get16(in.bytes.data())} + 2)
      return {255, refused, false, {}};
    in.ymin = get16(in.bytes.data() + 4);
  }
  // The size most inputs have, of equally common ones the earlier named.
  auto size_of = [](const Input& in) {
    return std::pair(get16(&in.bytes[0]), get16(&in.bytes[2]));
  };
  const Input* reference = nullptr;
  std::size_t most = 0;
  for (const Input& in : inputs) {
    const auto count = static_cast<std::size_t>(std::count_if(
        inputs.begin(), inputs.end(), [&](const Input& o) { return size_of(o) == size_of(in); }));
    if (count > most) {
      most = count;
      reference = &in;
    }
  }
  const auto [width, height] = size_of(*reference);
  const std::size_t record = 3 * std::size_t{width} + 2;
  for (const Input& in : inputs)
    if (size_of(in) != size_of(*reference))
      return {255,
              in.name + " does not fit: it is " + std::to_string(size_of(in).first) + "x" +
                  std::to_string(size_of(in).second) + ", but the image is " +
                  std::to_string(width) + "x" + std::to_string(height) + ", as " + reference->name +
                  " is\n",
              false,
              {}};
  if (output == nullptr) return {255, "No output file specified\n", false, {}};
  if (output_is_input) return {255, "Output file " + *output + " is also an input\n", false, {}};

  want.output_opened = true;
  want.output = {static_cast<std::uint8_t>(width & 0xFF), static_cast<std::uint8_t>(width >> 8),
                 static_cast<std::uint8_t>(height & 0xFF), static_cast<std::uint8_t>(height >> 8)};
  // Registration puts each input at the head of a list; the smallest first
  // record number is taken first, and of equal ones the one nearest the head,
  // that is the one named last.
  std::vector<const Input*> pending;
  for (const Input& in : inputs) pending.insert(pending.begin(), &in);
  while (!pending.empty()) {
    auto smallest = [&] {
      std::size_t m = 0;
      for (std::size_t k = 1; k < pending.size(); ++k)
        if (pending[k]->ymin < pending[m]->ymin) m = k;
      return m;
    };
    const std::size_t m = smallest();
    const Input* in = pending[m];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(m));
    const int stop = pending.empty() ? height : pending[smallest()]->ymin;
    for (std::size_t at = 4; at + record <= in->bytes.size(); at += record) {
      // The record taken next must be scanline `next`, within the image.
      const std::size_t next = (want.output.size() - 4) / record;
      const std::uint16_t number = get16(in->bytes.data() + at);
      if (number < next)
        return {255, "Scanline " + std::to_string(number) + " is doubled: ", false, {}, true};
      if (next >= height)
        return {255,
                "Scanline " + std::to_string(number) + " of " + in->name +
                    " lies outside the image, which is " + std::to_string(height) +
                    " scanlines high\n",
                false,
                {}};
      if (number > next)
        return {255, "Scanline " + std::to_string(next) + " is missing: ", false, {}, true};
      want.output.insert(want.output.end(), in->bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         in->bytes.begin() + static_cast<std::ptrdiff_t>(at + record));
      if (number == stop - 1) break;
    }
  }
  const std::size_t held = (want.output.size() - 4) / record;
  if (held < height)
    return {255, "Scanline " + std::to_string(held) + " is missing: ", false, {}, true};
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& dir = fuzzsupport::scratch_dir();
  const std::uint8_t options = data[size - 1];

  // 1. The partial files.
  std::vector<Input> inputs;
  const std::uint8_t* rest = data;
  const std::uint8_t* end = data + size - 1;
  while (inputs.size() < 4) {
    const std::uint8_t* cut =
        inputs.size() < 3
            ? static_cast<const std::uint8_t*>(
                  ::memmem(rest, static_cast<std::size_t>(end - rest), kSeparator, kSeparatorSize))
            : nullptr;
    const std::uint8_t* stop = cut != nullptr ? cut : end;
    Input in;
    in.name = dir + "/part" + std::to_string(inputs.size() + 1) + ".raw";
    in.bytes.assign(rest, stop);
    inputs.push_back(std::move(in));
    if (cut == nullptr) break;
    rest = cut + kSeparatorSize;
  }
  for (const Input& in : inputs)
    fuzzsupport::write_bytes(in.name, in.bytes.data(), in.bytes.size());

  // 2. The command line.
  const int output_kind = (options >> 4) & 3;
  std::string out_path = dir + "/out.raw";
  if (output_kind == 2)
    out_path = dir + "/./part" + std::to_string(1 + options % inputs.size()) + ".raw";
  else
    fuzzsupport::write_bytes(out_path, reinterpret_cast<const std::uint8_t*>(kPrevious),
                             sizeof kPrevious);
  std::vector<std::string> args = {"splice"};
  const std::size_t option_at = ((options >> 1) & 3) % (inputs.size() + 1);
  for (std::size_t k = 0; k <= inputs.size(); ++k) {
    if (k == option_at && output_kind != 3) {
      if ((options & 1) != 0) {
        args.push_back("-o" + out_path);
      } else {
        args.push_back("-o");
        args.push_back(out_path);
      }
    }
    if (k < inputs.size()) args.push_back(inputs[k].name);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // 3. The run.
  const Expected want = model(inputs, output_kind == 3 ? nullptr : &out_path, output_kind == 2);
  int status = 0;
  std::string err;
  {
    testsupport::StreamCapture capture;
    status = splice_main(static_cast<int>(args.size()), argv.data());
    err = capture.text();
  }

  // 4. Messages, inputs, output.
  const bool err_as_expected = want.err_is_start
                                   ? err.starts_with(want.err) && err.find('\n') == err.size() - 1
                                   : err == want.err;
  if (status != want.status || !err_as_expected)
    finding("status %d with \"%s\", expected %d with \"%s\"", status, printable(err).c_str(),
            want.status, printable(want.err).c_str());
  for (const Input& in : inputs)
    if (fuzzsupport::read_bytes(in.name) != in.bytes)
      finding("input %s was changed", in.name.c_str());
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".tmp")
      finding("%s was left behind", entry.path().filename().c_str());
  if (output_kind != 2) {
    bool exists = false;
    const Bytes output = fuzzsupport::read_bytes(out_path, &exists);
    if (!want.output_opened && output != Bytes(kPrevious, kPrevious + sizeof kPrevious))
      finding("a run that failed changed the existing output");
    if (want.output_opened && output != want.output) {
      std::size_t same = 0;
      while (same < output.size() && same < want.output.size() && output[same] == want.output[same])
        ++same;
      finding("output of %zu bytes, expected %zu; they differ from byte %zu", output.size(),
              want.output.size(), same);
    }
  }
  return 0;
}
