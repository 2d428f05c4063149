// A run whose starting points are shared out among the processes of an MPI job.
#pragma once

namespace tort {

/// The tool's entry in an MPI job. Rank 0 reads the command line and the parameter file and
/// writes every output as a single process does; with more than one rank the others compute
/// the points it hands them, one at a time, and each rank adds up the tortuosity sums of its
/// share of the phase voxels in point order. Returns the exit value.
int MpiMain(int argc, char** argv);

}  // namespace tort
