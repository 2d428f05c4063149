// The per-point computation: distance maps, pair distances and tortuosity maps of every
// starting point, accumulated for the run summary.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "app/run_state.h"
#include "containers/raster.h"
#include "io/output_file.h"
#include "measure/point_tortuosity.h"

namespace tort {

class WorkerPool;

/// Runs every starting point in order: console progress, pair lines in the report, per-point
/// rasters, preview slice. Fills `results`. Has no error exit. The maps come from `engine`;
/// only tests and benchmarks ask for the scans, to hold the settled engine to them.
void PointLoopStep(RunState& state, PointResults& results, std::ostream& console,
                   DistanceEngine engine = DistanceEngine::Settled);

/// The console and report lines of the points, in the order of a run, and the rows of the
/// matrices. Whoever computes a point, the lines come from here.
class PointReporter {
public:
    /// Sizes the matrices of `results` and sets its points-out count to 0.
    PointReporter(RunState& state, PointResults& results, std::ostream& console);

    void PairHeader();       ///< the pair header line, when pair lines are asked for
    void Started(int i);     ///< "Point p/N", and the progress reporter is told
    void Geodesic(int i);    ///< "Geodesic Distance Transform (p/N)"
    void Reference(int i);   ///< the line of the reference transform, with or without mask
    void CurrentMap(int i);  ///< "3D current map of tortuosities (p/N)"
    void PointOut(int i);    ///< points-out line, zero row and zero pair lines, map line
    void Display(int i);     ///< "Display: slice of the 3D current map of tortuosities (p/N)"
    /// The ERROR line of a per-point file that could not be written (once per run).
    void PerPointFile(const std::optional<OutputResult>& result);
    void Preview(const OutputResult& result);  ///< the ERROR line of a failed preview
    /// Stores row i of the matrices (in-phase point, in the maps' lengths: PointMaps::Row) and
    /// writes its pair lines, with the distances in the voxel size's unit.
    void Row(int i, std::span<const double> geodesic, std::span<const double> reference);

private:
    RunState& state_;
    PointResults& results_;
    std::ostream& console_;
    int n_;
    double lengthScale_;  ///< MapSpacing::lengthScale of the run
};

/// Re-reads the preview plane and axis from the parameter file (kept when it cannot be
/// loaded); plane 0 and axis 0 for a planar run.
void NextPreviewPlane(RunState& state, int& plane, int& axis);

/// The computation of one starting point at a time for a run: the maps of PointMaps, the
/// per-point file and the preview slice. Writes no console or report line. The maps of one
/// point stay until the next point is computed.
/// The inputs of a run's point computation, held before the maps that read them.
struct RunPointInputs {
    RunPointInputs(const RunState& state, DistanceEngine engine);
    PointInputs pointInputs;
};

/// The per-point file of in-phase point i held by `maps`, when the run asks for one.
std::optional<OutputResult> WriteInPhasePointFile(const RunState& state, PointMaps& maps, int i,
                                                  double maximum);
/// The per-point file of point i outside the phase, when the run asks for one.
std::optional<OutputResult> WritePointOutPointFile(const RunState& state, PointMaps& maps, int i);
/// Preview slice of the current map of point i held by `maps`.
[[nodiscard]] F2DTModel<double> PointPreview(const RunState& state, const PointMaps& maps, int i,
                                             int plane, int axis);

class PointWork : private RunPointInputs, public PointMaps {
public:
    /// The maps of the settled engine.
    explicit PointWork(const RunState& state);

    /// The per-point file of in-phase point i, when the run asks for one.
    std::optional<OutputResult> WriteInPhaseFile(int i, double maximum);
    /// The per-point file of point i outside the phase, when the run asks for one.
    std::optional<OutputResult> WritePointOutFile(int i);
    /// Preview slice of point i's current map.
    [[nodiscard]] F2DTModel<double> Preview(int i, int plane, int axis) const;

private:
    const RunState& state_;
};

}  // namespace tort
