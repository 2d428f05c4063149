// The confidence interval of a run's M-coefficients.
#pragma once

#include "containers/raster.h"

namespace tort {

/// Half length of the confidence interval of the reported M-coefficients `reported`
/// (`coefficients` tells which points reach another): 2 s / sqrt(N), where the mean divides
/// by all N points and s sums the squared deviations of the nonzero reported values over
/// N - 1. 0 for N = 0; NaN for N = 1.
[[nodiscard]] double ConfidenceHalfLength(const FDTModel<double>& coefficients,
                                          const FDTModel<double>& reported);

}  // namespace tort
