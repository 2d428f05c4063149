// The run summary: points out, mean tortuosity map, M-coefficients, M-scalar, confidence
// interval, run time, and the final map.
#pragma once

#include <ostream>

#include "app/point_loop.h"
#include "app/run_state.h"

namespace tort {

/// Writes the summary lines, closes the run report and writes the final map. No error exit.
void SummaryStep(RunState& state, PointResults& results, std::ostream& console);

}  // namespace tort
