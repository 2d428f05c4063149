#include "measure/confidence.h"

#include <cmath>

namespace tort {

double ConfidenceHalfLength(const FDTModel<double>& coefficients,
                            const FDTModel<double>& reported) {
    const int n = reported.N;
    if (n == 0) {
        return 0.0;
    }
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        if (coefficients(i) != 0.0) {
            total += reported(i);
        }
    }
    const double mean = total / n;
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        if (reported(i) != 0.0) {
            const double deviation = reported(i) - mean;
            squares += deviation * deviation;
        }
    }
    // With one point this is 0 / 0: the interval is undefined and reported as NaN.
    const double s = std::sqrt(squares / (n - 1));
    return 2.0 * s / std::sqrt(static_cast<double>(n));
}

}  // namespace tort
