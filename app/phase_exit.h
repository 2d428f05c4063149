// The error exit of the loading phases: one console line, the error pause, then Stop.
#pragma once

#include <chrono>
#include <ostream>
#include <string_view>

#include "app/console.h"
#include "app/run_state.h"

namespace tort {

/// Busy-waits `ticks` milliseconds on the run clock; returns at once for 0 or less.
inline void ErrorPause(int ticks) {
    const RunClock::time_point until = RunClock::now() + std::chrono::milliseconds(ticks);
    while (RunClock::now() < until) {
    }
}

/// Prints `line`, waits for the error pause and returns Stop.
[[nodiscard]] inline PhaseResult ErrorExit(std::ostream& console, std::string_view line,
                                           int errorPause) {
    PrintLine(console, line);
    ErrorPause(errorPause);
    return PhaseResult::Stop;
}

}  // namespace tort
