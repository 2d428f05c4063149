// The error exit of the loading steps: one console line, then Stop.
#pragma once

#include <ostream>
#include <string_view>

#include "app/console.h"
#include "app/run_state.h"

namespace tort {

/// Prints `line` and returns Stop.
[[nodiscard]] inline StepResult ErrorExit(std::ostream& console, std::string_view line) {
    PrintLine(console, line);
    return StepResult::Stop;
}

}  // namespace tort
