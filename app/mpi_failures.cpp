#include "app/mpi_failures.h"

#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

#include "app/console.h"
#include "app/mpi_messages.h"
#include "io/interrupt.h"
#include "io/text_format.h"

namespace tort::mpi {
namespace {

int abortCode = 1;

// "rank R on HOST": where a failure happened, for a job that may span several machines.
std::string RankName(int rank) {
    char host[MPI_MAX_PROCESSOR_NAME] = {};
    int length = 0;
    if (MPI_Get_processor_name(host, &length) != MPI_SUCCESS || length <= 0) {
        return Substitute("rank {0}", {FormatInt(rank)});
    }
    return Substitute("rank {0} on {1}", {FormatInt(rank), std::string(host, std::size_t(length))});
}

// Error handler of MPI_COMM_WORLD.
void OnMpiError(MPI_Comm* /*comm*/, int* code, ...) {
    char text[MPI_MAX_ERROR_STRING] = {};
    int length = 0;
    if (MPI_Error_string(*code, text, &length) != MPI_SUCCESS) {
        length = 0;
    }
    EndJob(Substitute("ERROR MPI: COMMUNICATION FAILED ({0}: {1})",
                      {RankName(Rank()), std::string(text, std::size_t(std::max(length, 0)))}));
}

}  // namespace

int AbortCode() { return abortCode; }

void SetAbortCode(int code) { abortCode = code; }

void EndJob(const std::string& line) {
    RemovePendingOutputs();
    PrintLine(std::cout, line);
    std::cerr.flush();
    MPI_Abort(MPI_COMM_WORLD, abortCode);
    std::abort();
}

std::string FailureLine(int rank, const std::exception& error, const std::string& doing) {
    std::string where = RankName(rank);
    if (!doing.empty()) {
        where += ", " + doing;
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return Substitute("ERROR MEMORY: NOT ENOUGH MEMORY ({0})", {where});
    }
    return Substitute("ERROR RUN: {0} ({1})", {error.what(), where});
}

void InstallErrorHandler() {
    MPI_Errhandler handler = MPI_ERRHANDLER_NULL;
    MPI_Comm_create_errhandler(OnMpiError, &handler);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, handler);
}

}  // namespace tort::mpi
