// Console lines of the run: one message per line, flushed at once so a host that watches
// the console sees progress as it happens.
#pragma once

#include <ostream>
#include <string_view>

#include "io/text_format.h"

namespace tort {

/// Prints `line` as one line: a control character in it (a newline in a file name) is
/// written as an escape (see SingleLine), so that it can neither split the line nor forge
/// one that a host would read as an ERROR line.
inline void PrintLine(std::ostream& console, std::string_view line) {
    console << SingleLine(line) << '\n';
    console.flush();
}

}  // namespace tort
