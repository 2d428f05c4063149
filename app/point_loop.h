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

namespace tort {

class WorkerPool;

/// What the point loop hands to the run summary.
struct PointLoopResults {
    F2DTModel<double> geodesic;   ///< N x N; row i holds the distances from point i
    F2DTModel<double> reference;  ///< N x N reference distances, same layout
    F3DTModel<double> sum;        ///< per voxel, sum of the tortuosities of the points reaching it
    /// Per voxel, number of in-phase points reaching it: at most N, so one byte when N < 256
    /// (`narrowCount`) and two otherwise (`count`; the N x N matrices keep N below 2^16). Only
    /// the map in use is sized.
    F3DTModel<std::uint16_t> count;
    F3DTModel<std::uint8_t> narrowCount;
    bool narrow = false;  ///< whether `narrowCount` is the map in use

    /// The visit count of voxel v.
    [[nodiscard]] int CountAt(int v) const { return narrow ? narrowCount(v) : count(v); }
    int pointsOut = 0;  ///< starting points outside the phase
};

/// Runs every starting point in order: console progress, pair lines in the report, per-point
/// rasters, preview slice. Fills `results`. Has no error exit.
void PointLoopPhase(RunState& state, PointLoopResults& results, std::ostream& console);

/// The console and report lines of the points, in the order of a run, and the rows of the
/// matrices. Whoever computes a point, the lines come from here.
class PointReporter {
public:
    /// Sizes the matrices of `results` and sets its points-out count to 0.
    PointReporter(RunState& state, PointLoopResults& results, std::ostream& console);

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
    /// Stores row i of the matrices (in-phase point) and writes its pair lines.
    void Row(int i, std::span<const double> geodesic, std::span<const double> reference);

private:
    RunState& state_;
    PointLoopResults& results_;
    std::ostream& console_;
    int n_;
};

/// Re-reads the preview plane and axis from the parameter file (kept when it cannot be
/// loaded); plane 0 and axis 0 for a planar run.
void NextPreviewPlane(RunState& state, int& plane, int& axis);

/// Marker of a voxel the point does not reach, in the packed tortuosities of PointWork.
inline constexpr double kNotReached = -1.0;

/// The computation of one starting point at a time: distance maps, matrix row, tortuosity
/// map, per-point file and preview slice. Writes no console or report line. The maps of one
/// point stay until the next point is computed.
class PointWork {
public:
    /// `diagnostics` receives the messages of the scanning transforms, if any.
    PointWork(const RunState& state, std::ostream& diagnostics);
    PointWork(const PointWork&) = delete;
    PointWork& operator=(const PointWork&) = delete;
    ~PointWork();

    [[nodiscard]] bool InPhase(int i) const;
    void GeodesicMap(int i);   ///< in-phase point i
    void ReferenceMap(int i);  ///< in-phase point i, after its geodesic map
    /// Row i of the two matrices for in-phase point i.
    void Row(int i, std::span<double> geodesic, std::span<double> reference) const;
    /// Adds the tortuosity map of in-phase point i into the sum and count maps of `results`
    /// (sized by SizeSums); returns the map maximum.
    double AddToSums(int i, PointLoopResults& results);
    /// Writes the tortuosity map of in-phase point i at the phase voxels, in voxel order, into
    /// `packed`, with kNotReached where the point does not reach; `rowPhaseStart[r]` is the
    /// number of phase voxels before row r (z * H + y). Returns the map maximum.
    double PackTortuosities(int i, std::span<const std::int64_t> rowPhaseStart, double* packed);
    /// The per-point file of in-phase point i, when the run asks for one.
    std::optional<OutputResult> WriteInPhaseFile(int i, double maximum);
    /// The per-point file of point i outside the phase, when the run asks for one.
    std::optional<OutputResult> WritePointOutFile(int i);
    /// Preview slice of point i's current map.
    [[nodiscard]] F2DTModel<double> Preview(int i, bool inPhase, int plane, int axis) const;
    [[nodiscard]] WorkerPool& Pool();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Sizes the sum and visit count maps of `results` for the run and sets them to 0.
void SizeSums(const RunState& state, PointLoopResults& results, WorkerPool& pool);

/// Per row (z * H + y) of `phase`, the number of nonzero voxels before it; H * Z + 1 entries.
[[nodiscard]] std::vector<std::int64_t> RowPhaseStarts(const F3DTModel<unsigned char>& phase);

}  // namespace tort
