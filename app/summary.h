// The run summary: points out, mean tortuosity map, M-coefficients, M-scalar, confidence
// interval, run time, and the final map.
#pragma once

#include <ostream>

#include "app/point_loop.h"
#include "app/run_state.h"

namespace tort {

/// Half length of the confidence interval of the reported M-coefficients `reported`
/// (`coefficients` tells which points reach another): 2 s / sqrt(N), where the mean divides
/// by all N points and s sums the squared deviations of the nonzero reported values over
/// N - 1. 0 for N = 0; NaN for N = 1.
[[nodiscard]] double ConfidenceHalfLength(const FDTModel<double>& coefficients,
                                          const FDTModel<double>& reported);

/// Writes the summary lines, closes the run report and writes the final map. No error exit.
void SummaryPhase(RunState& state, PointLoopResults& results, std::ostream& console);

}  // namespace tort
