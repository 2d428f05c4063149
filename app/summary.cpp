#include "app/summary.h"

#include <cmath>

#include "app/console.h"
#include "io/output_rasters.h"
#include "io/text_format.h"
#include "measure/confidence.h"
#include "measure/m_coefficients.h"

namespace tort {

void SummaryPhase(RunState& state, PointLoopResults& results, std::ostream& console) {
    const int n = state.pointCount;
    auto num = [&](double v) { return FormatDouble(v, state.decimalSeparator); };

    const std::string outLine =
        Substitute("{0}/{1} points out", {FormatInt(results.pointsOut), FormatInt(n)});
    PrintLine(console, outLine);
    state.report.WriteLine(outLine);

    F3DTModel<double>& mean = results.sum;
    for (int v = 0; v < mean.Size(); ++v) {
        const int count = results.CountAt(v);
        if (mean(v) != 0.0 && count != 0) {
            mean(v) = mean(v) / static_cast<double>(count);
        }
    }
    results.count = F3DTModel<std::uint16_t>();
    results.narrowCount = F3DTModel<std::uint8_t>();

    PrintLine(console, "M-coefficients");
    FDTModel<double> coefficients;
    Resize(coefficients, n);
    MCoefficicents(results.geodesic, results.reference, coefficients, console);
    results.geodesic = F2DTModel<double>();
    results.reference = F2DTModel<double>();

    FDTModel<double> reported;
    Resize(reported, n);
    state.report.WriteLine("M-coefficients:");
    for (int i = 0; i < n; ++i) {
        reported(i) = coefficients(i) != 0.0 ? 1.0 / coefficients(i) : 0.0;
        state.report.WriteLine(num(reported(i)));
    }

    PrintLine(console, "M-scalar");
    FDTModel<double> centreDistances;
    Resize(centreDistances, n);
    for (int i = 0; i < n; ++i) {
        int x = 0;
        int y = 0;
        int z = 0;
        XYZfromU(state.points(i), state.W, state.H, x, y, z);
        const double dy = y - state.cy;
        const double dx = x - state.cx;
        const double dz = z - state.cz;
        centreDistances(i) = std::sqrt(dy * dy + dx * dx + dz * dz);
    }
    double mScalar = 0.0;
    MScalar(coefficients, centreDistances, mScalar);
    state.report.WriteLine(Substitute("M-scalar = {0}", {num(mScalar)}));

    state.report.WriteLine(Substitute("Half length confidence interval = {0}",
                                      {num(ConfidenceHalfLength(coefficients, reported))}));

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(RunClock::now() - state.start);
    const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    const std::string timeLine =
        Substitute("Completed computation (time = {0} sec)", {num(seconds)});
    PrintLine(console, timeLine);
    state.report.WriteLine(timeLine);
    // The report is complete and in place before the final map is attempted.
    state.outputFailures.Note(state.report.Close(), console);

    state.outputFailures.Note(WriteFinalMap(mean, state.isPlanar, state.settings.OUT), console);
    results.sum = F3DTModel<double>();
}

}  // namespace tort
