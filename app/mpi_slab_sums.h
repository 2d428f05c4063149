// The tortuosity sums of an MPI run, held in slabs among the ranks.
//
// The phase voxels, in voxel order, are split into K slabs of nearly equal count, slab r
// owned by rank r, which holds the sums and counts of its voxels only. The rank that computes
// a point sends each owner the point's tortuosities on its slab; owners take the points in
// point order and add them as a single process does, so every sum is formed in the same
// order. At the end every owner sends its sums and counts to rank 0, which fills the run's
// maps.
#pragma once

#include <cstdint>
#include <vector>

#include "app/run_state.h"
#include "containers/raster.h"
#include "measure/point_tortuosity.h"

namespace tort::mpi {

// The slabs of phase voxels: slab r holds the phase voxels of rank [begin[r], begin[r + 1]).
struct Slabs {
    std::vector<std::int64_t> rowPhaseStart;  ///< phase voxels before each row
    std::vector<std::int64_t> begin;          ///< K + 1 entries

    explicit Slabs(const F3DTModel<unsigned char>& phase, int ranks);
    [[nodiscard]] int Size(int r) const {
        return static_cast<int>(begin[static_cast<std::size_t>(r) + 1] -
                                begin[static_cast<std::size_t>(r)]);
    }
};

// The tag of the slabs of point i: the tag space the job offers, used round, is far larger
// than the number of points whose slabs can be on their way at once.
int SlabTag(int i);

// The sums and counts of one slab, taking the points in point order.
class SlabOwner {
public:
    SlabOwner(const RunState& state, const Slabs& slabs, int rank);

    // Adds every point whose slab has come, in point order; whether anything was done.
    bool Poll();

    [[nodiscard]] bool Done() const { return next_ == state_.pointCount; }

    // To rank 0, at the end.
    void SendFinal() const;

    const std::vector<double>& Sum() const { return sum_; }
    const std::vector<std::uint16_t>& Count() const { return count_; }

private:
    const RunState& state_;
    int size_;
    std::vector<double> sum_;
    std::vector<std::uint16_t> count_;
    std::vector<double> incoming_;
    int next_ = 0;
};

// Rank 0: the sums of the run from the slabs of every rank, which hold the phase voxels in
// the order of the run's sums.
void GatherSums(const RunState& state, const Slabs& slabs, const SlabOwner& own,
                PointResults& results);

}  // namespace tort::mpi
