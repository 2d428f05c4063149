// Helpers for the step tests: a run state whose report goes to a file of the test's folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "tests/support/test_support.h"

namespace tort::testing {

/// A fresh run state whose report is open at `reportPath`.
inline std::unique_ptr<RunState> MakeRunState(const std::string& reportPath) {
    auto state = std::make_unique<RunState>();
    EXPECT_TRUE(state->report.Create(reportPath));
    return state;
}

/// The points of `state` as a vector, checking that pointCount matches their number.
inline std::vector<int> PointsOf(const RunState& state) {
    EXPECT_EQ(state.pointCount, state.points.N);
    return std::vector<int>(state.points.begin(), state.points.end());
}

/// `console` with the reason each ERROR line carries after the message itself (from " (" on)
/// left out, for tables that check the messages and leave their reasons to tests of their own.
inline std::string WithoutReasons(const std::string& console) {
    std::string result;
    std::size_t start = 0;
    while (start < console.size()) {
        std::size_t end = console.find('\n', start);
        end = end == std::string::npos ? console.size() : end + 1;
        std::string line = console.substr(start, end - start);
        if (line.starts_with("ERROR")) {
            if (const std::size_t reason = line.find(" ("); reason != std::string::npos) {
                line = line.substr(0, reason) + (line.ends_with('\n') ? "\n" : "");
            }
        }
        result += line;
        start = end;
    }
    return result;
}

}  // namespace tort::testing
