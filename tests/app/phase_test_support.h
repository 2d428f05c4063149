// Helpers for the phase tests: raster files written byte by byte and a run state whose
// report goes to a file of the test's folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "tests/support/test_support.h"

namespace tort::testing {

/// Bytes of a raster file of type code `code` (200, 201, 300 or 301) holding `samples` in
/// storage order; the depth is written for the 3D codes only.
inline std::string RasterFileBytes(int code, int w, int h, int z, const std::vector<int>& samples) {
    std::string bytes = code >= 300 ? Int32Bytes({code, w, h, z}) : Int32Bytes({code, w, h});
    for (const int v : samples) {
        if (code == 201 || code == 301) {
            bytes += Int32Bytes({v});
        } else {
            bytes += static_cast<char>(static_cast<unsigned char>(v));
        }
    }
    return bytes;
}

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
