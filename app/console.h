// Console lines of the run: one message per line, flushed at once so a host that watches
// the console sees progress as it happens.
#pragma once

#include <ostream>
#include <string_view>

namespace tort {

inline void PrintLine(std::ostream& console, std::string_view line) {
    console << line << '\n';
    console.flush();
}

}  // namespace tort
