// The error exit of the loading phases: one console line, then Stop.
#pragma once

#include <ostream>
#include <string_view>

#include "app/console.h"
#include "app/run_state.h"

namespace tort {

/// Prints `line` and returns Stop.
[[nodiscard]] inline PhaseResult ErrorExit(std::ostream& console, std::string_view line) {
    PrintLine(console, line);
    return PhaseResult::Stop;
}

}  // namespace tort
