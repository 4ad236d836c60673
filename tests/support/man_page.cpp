// Reading a manual page's option tags and version, as groff renders them.
#include "support/man_page.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

std::vector<std::string> page_lines(const std::filesystem::path& page) {
  std::ifstream in(page);
  if (!in) throw std::runtime_error("cannot read " + page.string());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The arguments of a macro line, a double-quoted one taken whole.
std::vector<std::string> arguments(const std::string& line) {
  std::vector<std::string> args;
  std::size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    // Only blanks were left, so there is no further argument.
    if (at == line.size()) break;
    std::size_t end = 0;
    if (line[at] == '"') {
      end = line.find('"', at + 1);
      // A quote that is never closed takes the rest of the line.
      if (end == std::string::npos) end = line.size();
      args.push_back(line.substr(at + 1, end - at - 1));
      // Steps past the closing quote. After an unclosed one this goes beyond the line, which the
      // loop condition allows for.
      ++end;
    } else {
      end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      args.push_back(line.substr(at, end - at));
    }
    at = end;
  }
  return args;
}

// An argument as it renders: "\-" a dash, font changes dropped, blanks at the end too.
std::string rendered(const std::string& arg) {
  std::string text;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    if (arg[k] == '\\' && k + 1 < arg.size() && arg[k + 1] == '-') {
      text += '-';
      ++k;
    } else if (arg[k] == '\\' && k + 2 < arg.size() && arg[k + 1] == 'f') {
      // Skips the f and the font letter, with the loop's own step: in "\fB-o" the next character
      // looked at is the dash.
      k += 2;
    } else {
      text += arg[k];
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The option at the start of a rendered bold part, up to a blank or a bracket.
std::string option_of(const std::string& bold) {
  const std::size_t end = bold.find_first_of(" [");
  // Without a blank or bracket, end is npos and the whole text is the option; "-x [n]" gives "-x".
  return bold.substr(0, end);
}

}  // namespace

std::vector<std::string> man_page_options(const std::filesystem::path& page) {
  const std::vector<std::string> lines = page_lines(page);
  std::vector<std::string> options;
  bool in_options = false, found = false, tag_next = false;
  for (const std::string& line : lines) {
    if (line.starts_with(".SH")) {
      // Any other section heading switches the reading off again, while found remembers that the
      // section was there.
      in_options = line == ".SH OPTIONS";
      found = found || in_options;
      continue;
    }
    if (!in_options) continue;
    if (line == ".TP" || line == ".TQ") {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    // Only the line right after .TP or .TQ is the tag; the lines after it are the description and
    // are passed over.
    tag_next = false;
    const std::string macro = line.substr(0, line.find(' '));
    const std::vector<std::string> args = arguments(line);
    // The bold arguments: all of .B, every other one of .BI and .BR from the first.
    std::size_t step = 0;
    if (macro == ".B") step = 1;
    if (macro == ".BI" || macro == ".BR") step = 2;
    if (step == 0 || args.empty()) continue;
    if (macro == ".B") {
      std::string joined;
      // .B sets all its arguments in bold with blanks between them, so they are one text and give
      // at most one option.
      for (const std::string& arg : args) joined += (joined.empty() ? "" : " ") + arg;
      const std::string option = option_of(rendered(joined));
      if (option.starts_with("-")) options.push_back(option);
      continue;
    }
    // .BI and .BR change font with each argument, so the bold ones are at 0, 2, 4 and so on. In
    // .BR -a ", " -b, arguments 0 and 2 give "-a" and "-b".
    for (std::size_t k = 0; k < args.size(); k += step) {
      std::string bold = rendered(args[k]);
      // A lone dash before an italic placeholder, as in "-N".
      if (bold == "-" && k + 1 < args.size()) bold += rendered(args[k + 1]);
      const std::string option = option_of(bold);
      if (option.starts_with("-")) options.push_back(option);
    }
  }
  // A page without the section is an error, while a section without options gives an empty list.
  if (!found) throw std::runtime_error(page.string() + " has no OPTIONS section");
  return options;
}

std::string man_page_version(const std::filesystem::path& page) {
  for (const std::string& line : page_lines(page))
    if (line.starts_with(".TH ")) {
      const std::vector<std::string> args = arguments(line);
      if (args.size() < 4) break;
      // The fourth argument of .TH is the source, and its last word is taken as the version: "name
      // 3" gives "3". Without a blank, rfind gives npos, npos + 1 is 0, and the whole argument is
      // returned.
      return args[3].substr(args[3].rfind(' ') + 1);
    }
  throw std::runtime_error(page.string() + " has no .TH line with a source");
}

bool holds_option(const std::string& text, const std::string& option) {
  // A match inside a longer word does not settle the matter, so the search goes on one character
  // later.
  for (std::size_t at = text.find(option); at != std::string::npos;
       at = text.find(option, at + 1)) {
    const bool starts =
        at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '[';
    const std::size_t end = at + option.size();
    // A lower-case letter or a dash would continue a longer option, so "-h" is not found in
    // "-help". Other characters end it, so "-o" is found in "-oFILE".
    const bool ends =
        end == text.size() || !((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-');
    if (starts && ends) return true;
  }
  return false;
}

std::string help_faults(const std::string& text, const std::string& program,
                        const std::vector<std::string>& options) {
  std::string faults;
  // The usage line has to open the text; a blank must follow the program name, so a longer name
  // does not pass.
  if (!text.starts_with("Usage: " + program + " ")) faults += "no usage line of " + program + "\n";
  for (const std::string& option : options)
    if (!holds_option(text, option)) faults += option + " missing\n";
  // An empty result means no faults; otherwise the whole help text follows the list, so a failed
  // test shows what was searched.
  return faults.empty() ? faults : faults + "in:\n" + text;
}

}  // namespace testsupport
