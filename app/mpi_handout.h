// The points of a run handed out among the ranks of an MPI job.
//
// Rank 0 runs the command line as one process would. At the point loop it broadcasts what the
// other ranks need (settings, phase and mask volumes, starting points), then hands out one
// point at a time, in point order, to whichever rank asks: a rank asks by sending the result
// of its previous point. A result holds the matrix row and the preview slice; rank 0 keeps
// results that arrive early and writes the lines, rows and previews of the points strictly in
// point order. A computing rank keeps at most kMaxPendingPoints points whose slabs (see
// app/mpi_slab_sums.h) are not yet taken by every owner, and then waits: memory does not grow
// with the number of points.
#pragma once

#include <ostream>

#include "app/run_state.h"
#include "measure/point_tortuosity.h"

namespace tort::mpi {

/// Rank 0's point loop with other ranks computing the points.
void SharedPointLoop(RunState& state, PointResults& results, std::ostream& console);

/// A rank other than 0: takes part in the runs rank 0 starts until it says the job is over.
void FollowRuns();

}  // namespace tort::mpi
