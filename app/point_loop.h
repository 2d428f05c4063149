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
    /// Per voxel, number of in-phase points reaching it. At most N, which the N x N matrices
    /// keep below 2^16.
    F3DTModel<std::uint16_t> count;
    int pointsOut = 0;  ///< starting points outside the phase
};

/// Runs every starting point in order: console progress, pair lines in the report, per-point
/// rasters, preview slice. Fills `results`. Has no error exit.
void PointLoopPhase(RunState& state, PointLoopResults& results, std::ostream& console);

}  // namespace tort
