// Console lines for outputs that could not be written: one per file, the first time it fails.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "io/output_file.h"

namespace tort {

/// Remembers which outputs were already reported, so that a preview slice failing at every
/// point gives a single line.
class OutputFailures {
public:
    /// For a refused or failed output the line "ERROR FILE: CANNOT WRITE '{path}' ({why})", the
    /// first time for `key` (the file's name when empty); nothing for written and kept files
    /// and for outputs already reported.
    [[nodiscard]] std::optional<std::string> Note(const OutputResult& result,
                                                  const std::string& key = {}) {
        static constexpr std::string_view kCannotWrite = "ERROR FILE: CANNOT WRITE '{0}' ({1})";
        std::string line = DescribeOutcome(result, {{}, kCannotWrite, kCannotWrite});
        if (line.empty() || !reported_.insert(key.empty() ? result.path : key).second) {
            return std::nullopt;
        }
        return line;
    }

    /// True once some output was reported.
    [[nodiscard]] bool Any() const { return !reported_.empty(); }

private:
    std::set<std::string> reported_;
};

}  // namespace tort
