// The run report: a UTF-8 text file without byte-order mark, lines ended by CR LF.
#pragma once

#include <string>
#include <string_view>

#include "io/output_file.h"

namespace tort {

/// Text writer of the run report. The lines go to a temporary file beside the report's name;
/// Close() puts the complete report in place. A report from an earlier run is removed when
/// the new one is created, so that it never passes for this run's.
class RunReport {
public:
    /// Starts the report at `path`. False when it cannot be created (empty path, missing or
    /// unwritable folder, something other than a regular file at the name); Result() says why.
    [[nodiscard]] bool Create(const std::string& path);
    /// Writes `line` followed by CR LF. Does nothing when the report is not open.
    void WriteLine(std::string_view line);
    /// Puts the report in place under its name; later lines are dropped. Returns the outcome
    /// (Written, or why not). Does nothing when the report is not open.
    OutputResult Close();
    [[nodiscard]] bool IsOpen() const { return out_.IsOpen(); }
    [[nodiscard]] OutputResult Result() const { return out_.Result(); }

private:
    OutputFile out_;
};

}  // namespace tort
