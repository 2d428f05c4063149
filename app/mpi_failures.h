// How an MPI job ends when one of its ranks fails.
//
// A rank that fails, whatever it is doing (allocating at start-up, receiving the volumes,
// computing a point, inside an MPI call), ends the job itself: it removes its own temporary
// files, prints one ERROR line naming the rank, its host and the cause, and calls MPI_Abort.
// Telling rank 0 instead cannot work in general: rank 0 may be blocked in a call that the
// failed rank will never complete. The runtime then sends SIGTERM to every other rank, whose
// interrupt handler removes its temporary files. The failing rank ends the job before its
// pending sends' buffers are released, so that no other rank reads freed memory.
#pragma once

#include <exception>
#include <string>

namespace tort::mpi {

// The MPI_Abort error code, hence the job's exit value: 0 for a host start, whose every
// detected error ends with 0 and an ERROR line, 1 for a run started with --params. Rank 0
// knows which from its command line and sends it with the run.
int AbortCode();
void SetAbortCode(int code);

// Ends the whole job from this rank after printing `line`.
[[noreturn]] void EndJob(const std::string& line);

// The line of a failure of `rank` while it was doing `doing` (a few words, may be empty).
std::string FailureLine(int rank, const std::exception& error, const std::string& doing);

// Makes a failed MPI call end the job with its own line instead of the runtime's default
// abort, which names neither the rank's host nor what it was doing.
void InstallErrorHandler();

}  // namespace tort::mpi
