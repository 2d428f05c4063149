#include "app/mpi_messages.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tort::mpi {
namespace {

constexpr std::int64_t kChunkBytes = std::int64_t{1} << 30;  ///< per broadcast call

}  // namespace

int Rank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int RankCount() {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

void Idle() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

void WaitIdly(MPI_Request& request) {
    int done = 0;
    for (;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done != 0) {
            return;
        }
        Idle();
    }
}

void BroadcastBytes(void* data, std::int64_t bytes) {
    auto* p = static_cast<char*>(data);
    for (std::int64_t done = 0; done < bytes; done += kChunkBytes) {
        const int count = static_cast<int>(std::min(kChunkBytes, bytes - done));
        MPI_Bcast(p + done, count, MPI_BYTE, 0, MPI_COMM_WORLD);
    }
}

void BroadcastString(std::string& text) {
    int size = static_cast<int>(text.size());
    MPI_Bcast(&size, 1, MPI_INT, 0, MPI_COMM_WORLD);
    text.resize(static_cast<std::size_t>(size));
    BroadcastBytes(text.data(), size);
}

}  // namespace tort::mpi
