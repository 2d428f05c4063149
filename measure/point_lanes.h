// Starting points computed side by side: each thread computes whole points with maps of its
// own, and what the points add to shared results is committed strictly in point order, so
// the results are the same bytes whatever the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "measure/point_tortuosity.h"

namespace tort {

class WorkerPool;

/// Memory the process may still take: the least of the memory the system has available, the
/// room left under the cgroup's limit and the room left in the address space (`ulimit -v`);
/// nullopt when none of them can be read.
[[nodiscard]] std::optional<std::int64_t> AvailableMemory();

/// Whether each thread of the process allocates from an arena of its own.
enum class AllocatorArenas {
    PerThread,  ///< the allocator's default: glibc reserves up to 64 MiB of addresses for each
    Shared,     ///< the process capped the arenas (one for every thread)
};

/// Address space each thread started for the points reserves beyond what it holds: its stack
/// and, with AllocatorArenas::PerThread, the allocator's arena. Counted only under an
/// address-space limit (`ulimit -v`), which counts reserved addresses as if they were memory;
/// 0 otherwise.
[[nodiscard]] std::int64_t ThreadReservedBytes(AllocatorArenas arenas);

/// How the points of a computation share the threads and the memory.
struct PointPlan {
    int threads = 1;  ///< threads asked for, resolved (0: one per core)
    int lanes = 1;    ///< points in flight, each computed by one thread
    /// Threads of each map's sweep: those asked for with a single lane, else 1.
    int sweepThreads = 1;
    std::int64_t laneBytes = 0;  ///< memory of one point in flight
    /// How the lanes' sweeps take their buckets: one at a time when several per pass would
    /// leave fewer points in flight.
    BucketPasses passes = BucketPasses::BySize;
    std::int64_t sharedBytes = 0;  ///< sums, counts and table, whatever the lanes
    /// Address space each thread beyond the calling one reserves (ThreadReservedBytes).
    std::int64_t threadBytes = 0;
    /// True when memory, not the threads or the points, set `lanes`.
    bool limitedByMemory = false;
};

/// Plans the computation of `inputs`: as many points in flight as threads asked for and
/// points, and no more than `available` bytes (no limit when absent) hold beside the shared
/// results, at least one; each thread started beyond the calling one first takes
/// `threadBytes` (see ThreadReservedBytes), as long as it fits (a thread that finds no room
/// cannot start and takes nothing: PointLanes then runs with fewer). A single lane gets every
/// thread asked for in its sweeps unless the thread count is the default (0): a sweep shared by
/// threads spends more processor time than it saves, so the default then sweeps on one thread.
[[nodiscard]] PointPlan PlanPoints(const PointInputs& inputs, std::optional<std::int64_t> available,
                                   std::int64_t threadBytes = 0);

/// The points of a computation on the lanes of a plan.
class PointLanes {
public:
    /// Work on point i with the maps of the lane that holds it: `lane` is its index.
    using Step = std::function<void(int i, PointMaps& maps, int lane)>;

    /// `inputs` and what it points to must outlive this object. Starts the plan's threads;
    /// when fewer can be started, runs with those it got (Lanes() tells how many).
    PointLanes(const PointInputs& inputs, const PointPlan& plan);
    PointLanes(const PointLanes&) = delete;
    PointLanes& operator=(const PointLanes&) = delete;
    ~PointLanes();

    [[nodiscard]] int Lanes() const;
    /// Threads for loops over the whole volume (sums, mean map).
    [[nodiscard]] WorkerPool& Pool();

    /// For every point, on the lanes, each lane taking the next point when it is free:
    /// compute(i, ...) on the lane's own maps, then commit(i, ...) with those maps still
    /// holding point i, once every point before i is committed. Commits run one at a time,
    /// in point order. Lane 0 runs on the calling thread. `stop`, when set, is asked after
    /// each commit, with the lane's index, whether to end: after a true answer no further
    /// point is started or committed. An exception thrown by a step ends the points likewise
    /// and is thrown again here once every lane has stopped.
    void Run(const Step& compute, const Step& commit,
             const std::function<bool(int lane)>& stop = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tort
