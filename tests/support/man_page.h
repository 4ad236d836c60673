// What a manual page in man/ says of its program, for the tests that hold the program's own
// texts (--help, --version) to it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The options the page lists under OPTIONS: the bold part of each .TP or .TQ tag that begins
// with a dash, as it renders, up to a blank or a bracket. ".BR \-d \", \" \-D" gives -d and
// -D, ".BI \- N" gives -N, ".BR \-r [\fIK\fP]" gives -r, ".B \-\-help" gives --help; a tag
// without a dash, such as ".I input", gives none. Throws std::runtime_error when the page
// cannot be read or has no OPTIONS section.
std::vector<std::string> man_page_options(const std::filesystem::path& page);

// The version the page's .TH line gives as its source, "palvex 1.0.0" giving 1.0.0.
std::string man_page_version(const std::filesystem::path& page);

// Whether `text` holds `option` as a word of its own: after the start, a blank or '[', and
// before the end or a character that is no lower-case letter or dash ("-oNAME" holds -o,
// "-ifilename" does not hold -i, "-i[filename]" does).
bool holds_option(const std::string& text, const std::string& option);

// What keeps `text` from being the --help of `program` as its page has it: empty when it opens
// with "Usage: PROGRAM " and holds every one of `options`, else a line for each fault.
std::string help_faults(const std::string& text, const std::string& program,
                        const std::vector<std::string>& options);

}  // namespace testsupport
