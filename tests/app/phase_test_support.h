// Helpers for the phase tests: a run state whose report goes to a file of the test's folder.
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

}  // namespace tort::testing
