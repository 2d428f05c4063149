// The error lines of a run: printed once on the console and kept in the run's state, so that
// a command can word them its own way without reading the console back.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "app/console.h"
#include "app/run_state.h"
#include "io/output_file.h"
#include "io/text_format.h"

namespace tort {

/// Prints the "ERROR ..." `line` and keeps it, as printed, in `state.errorLines`.
inline void PrintError(RunState& state, std::ostream& console, std::string_view line) {
    PrintLine(console, line);
    state.errorLines.push_back(SingleLine(line));
}

/// Prints `line` as PrintError does and returns Stop.
[[nodiscard]] inline StepResult ErrorExit(RunState& state, std::ostream& console,
                                          std::string_view line) {
    PrintError(state, console, line);
    return StepResult::Stop;
}

/// Prints the line of an output that was not written, once per `key` (the file's name when
/// empty), as PrintError does.
inline void PrintOutputFailure(RunState& state, std::ostream& console, const OutputResult& result,
                               const std::string& key = {}) {
    if (const std::optional<std::string> line = state.outputFailures.Note(result, key)) {
        PrintError(state, console, *line);
    }
}

}  // namespace tort
