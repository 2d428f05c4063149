// The per-point computation: distance maps, pair distances and tortuosity maps of every
// starting point, accumulated for the run summary.
#pragma once

#include <cstdint>
#include <ostream>

#include "app/run_state.h"
#include "containers/raster.h"

namespace tort {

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

}  // namespace tort
