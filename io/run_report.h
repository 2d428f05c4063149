// The run report: a UTF-8 text file without byte-order mark, lines ended by CR LF.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace tort {

/// Text writer of the run report. Each line is flushed as it is written, so lines written
/// before the run stops are in the file.
class RunReport {
public:
    /// Creates `path`, replacing any file of that name. False when it cannot be created.
    [[nodiscard]] bool Create(const std::string& path);
    /// Writes `line` followed by CR LF. Does nothing when the report is not open.
    void WriteLine(std::string_view line);
    /// Closes the file; later lines are dropped.
    void Close();
    [[nodiscard]] bool IsOpen() const { return out_.is_open(); }

private:
    std::ofstream out_;
};

}  // namespace tort
