#include "app/summary.h"

#include <span>
#include <utility>

#include "app/console.h"
#include "app/step_exit.h"
#include "containers/worker_pool.h"
#include "io/output_rasters.h"
#include "io/text_format.h"
#include "measure/point_tortuosity.h"

namespace tort {

void SummaryStep(RunState& state, PointResults& results, std::ostream& console) {
    const int n = state.pointCount;
    auto num = [&](double v) { return FormatDouble(v, state.decimalSeparator); };

    const std::string outLine =
        Substitute("{0}/{1} points out", {FormatInt(results.pointsOut), FormatInt(n)});
    PrintLine(console, outLine);
    state.report.WriteLine(outLine);

    {
        // The mean map is the same on any number of threads: a shortage only slows it.
        WorkerPool pool(state.threads, ThreadShortage::Accept);
        MeanMap(state.phase, results, pool);
    }

    PrintLine(console, "M-coefficients");
    PointSummary summary = SummarizePoints(
        results, std::span<const int>(state.points.begin(), static_cast<std::size_t>(n)), state.W,
        state.H, state.cx, state.cy, state.cz);
    if (!summary.matricesSymmetric) {
        console << "ERROR M-COEFFICIENTS: MATRICES ARE NOT SYMMETRIC\n";
    }
    if (state.record != nullptr) {
        state.record->geodesic = std::move(results.geodesic);
        state.record->reference = std::move(results.reference);
        state.record->lengthScale =
            MapSpacingOf(state.spacing, state.phase.W, state.phase.H, state.phase.Z).lengthScale;
        state.record->pointsOut = results.pointsOut;
        state.record->points.clear();
        state.record->inPhase.clear();
        for (int i = 0; i < n; ++i) {
            int x = 0;
            int y = 0;
            int z = 0;
            XYZfromU(state.points(i), state.W, state.H, x, y, z);
            state.record->points.push_back({x + state.minX, y + state.minY, z + state.minZ});
            state.record->inPhase.push_back(state.phase(state.points(i)) != 0);
        }
    }
    results.geodesic = F2DTModel<double>();
    results.reference = F2DTModel<double>();

    state.report.WriteLine("M-coefficients:");
    for (int i = 0; i < n; ++i) {
        state.report.WriteLine(num(summary.reported(i)));
    }
    PrintLine(console, "M-scalar");
    state.report.WriteLine(Substitute("M-scalar = {0}", {num(summary.mScalar)}));
    state.report.WriteLine(
        Substitute("Half length confidence interval = {0}", {num(summary.halfLength)}));

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(RunClock::now() - state.start);
    const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    const std::string timeLine =
        Substitute("Completed computation (time = {0} sec)", {num(seconds)});
    if (state.record != nullptr) {
        state.record->summary.coefficients = std::move(summary.coefficients);
        state.record->summary.reported = std::move(summary.reported);
        state.record->summary.mScalar = summary.mScalar;
        state.record->summary.halfLength = summary.halfLength;
        state.record->seconds = seconds;
    }
    PrintLine(console, timeLine);
    state.report.WriteLine(timeLine);
    // The report is complete and in place before the final map is attempted.
    PrintOutputFailure(state, console, state.report.Close());

    PrintOutputFailure(state, console,
                       WriteFinalMap(results.mean, state.isPlanar, state.settings.OUT));
    results.mean = F3DTModel<double>();
}

}  // namespace tort
