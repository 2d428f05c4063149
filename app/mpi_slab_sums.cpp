#include "app/mpi_slab_sums.h"

#include <mpi.h>

#include <limits>
#include <stdexcept>

#include "app/mpi_messages.h"

namespace tort::mpi {

Slabs::Slabs(const F3DTModel<unsigned char>& phase, int ranks)
    : rowPhaseStart(RowPhaseStarts(phase)) {
    const std::int64_t total = rowPhaseStart.back();
    for (int r = 0; r <= ranks; ++r) {
        begin.push_back(total * r / ranks);
    }
    if (ranks > 1 && total / ranks + 1 > std::numeric_limits<int>::max()) {
        throw std::length_error("phase too large for the number of ranks");
    }
}

int SlabTag(int i) {
    int* upper = nullptr;
    int found = 0;
    MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &upper, &found);
    const int span = (found != 0 ? *upper : 32767) - kSlabTag + 1;
    return kSlabTag + i % span;
}

SlabOwner::SlabOwner(const RunState& state, const Slabs& slabs, int rank)
    : state_(state),
      size_(slabs.Size(rank)),
      sum_(static_cast<std::size_t>(size_), 0.0),
      count_(static_cast<std::size_t>(size_), 0),
      incoming_(static_cast<std::size_t>(size_)) {}

bool SlabOwner::Poll() {
    bool any = false;
    while (next_ < state_.pointCount) {
        if (state_.phase(state_.points(next_)) == 0) {
            ++next_;  // a point outside the phase adds nothing
            any = true;
            continue;
        }
        int flag = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, SlabTag(next_), MPI_COMM_WORLD, &flag, &status);
        if (flag == 0) {
            break;
        }
        MPI_Recv(incoming_.data(), size_, MPI_DOUBLE, status.MPI_SOURCE, SlabTag(next_),
                 MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        for (std::size_t k = 0; k < incoming_.size(); ++k) {
            const double t = incoming_[k];
            if (t != kNotReached) {
                count_[k] = static_cast<std::uint16_t>(count_[k] + 1);
                sum_[k] += t;
            }
        }
        ++next_;
        any = true;
    }
    return any;
}

void SlabOwner::SendFinal() const {
    MPI_Send(sum_.data(), size_, MPI_DOUBLE, 0, kFinalTag, MPI_COMM_WORLD);
    MPI_Send(count_.data(), size_, MPI_UINT16_T, 0, kFinalTag, MPI_COMM_WORLD);
}

void GatherSums(const RunState& state, const Slabs& slabs, const SlabOwner& own,
                PointResults& results) {
    results.rowPhaseStart = slabs.rowPhaseStart;
    const auto phaseVoxels = static_cast<int>(slabs.begin.back());
    Resize(results.sum, phaseVoxels);
    results.narrow = state.pointCount < 256;
    if (results.narrow) {
        Resize(results.narrowCount, phaseVoxels);
    } else {
        Resize(results.count, phaseVoxels);
    }
    int k = 0;  // the next phase voxel to fill
    std::vector<double> sum;
    std::vector<std::uint16_t> count;
    for (int r = 0; r < static_cast<int>(slabs.begin.size()) - 1; ++r) {
        if (r != 0) {
            sum.resize(static_cast<std::size_t>(slabs.Size(r)));
            count.resize(sum.size());
            MPI_Request request;
            MPI_Irecv(sum.data(), slabs.Size(r), MPI_DOUBLE, r, kFinalTag, MPI_COMM_WORLD,
                      &request);
            WaitIdly(request);
            MPI_Recv(count.data(), slabs.Size(r), MPI_UINT16_T, r, kFinalTag, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
        }
        const std::vector<double>& s = r == 0 ? own.Sum() : sum;
        const std::vector<std::uint16_t>& c = r == 0 ? own.Count() : count;
        for (std::size_t j = 0; j < s.size(); ++j, ++k) {
            results.sum(k) = s[j];
            if (results.narrow) {
                results.narrowCount(k) = static_cast<std::uint8_t>(c[j]);
            } else {
                results.count(k) = c[j];
            }
        }
    }
}

}  // namespace tort::mpi
