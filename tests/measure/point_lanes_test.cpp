#include "measure/point_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "distance/settled_distance.h"

namespace tort {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

struct PlanCase {
    const char* name;
    int threads;
    int points;
    bool mask;
    std::optional<std::int64_t> available;
    int wantLanes;
    bool wantLimited;
    int wantSweepThreads;
};

// A 100^3 raster of phase: 1 MB per byte per voxel. Without a mask a point in flight holds
// 8.375 bytes per voxel (its map and three bit sets) and the run shares 9 bytes per phase voxel
// (sums, counts) plus the table, 1.33 bytes per voxel.
TEST(PointLanesTest, PlanTakesThreadsPointsAndMemory) {
    const PlanCase cases[] = {
        {"threads and points", 4, 10, false, std::nullopt, 4, false, 1},
        {"fewer points than threads", 4, 3, false, std::nullopt, 3, false, 1},
        {"one point keeps the threads asked for", 4, 1, false, std::nullopt, 1, false, 4},
        {"default thread count sweeps one map on one thread", 0, 1, false, std::nullopt, 1, false,
         1},
        {"memory for two points", 4, 10, false, 11 * kMiB + 2 * 9 * kMiB, 2, true, 1},
        {"memory for one point", 4, 10, false, 11 * kMiB + 9 * kMiB, 1, true, 4},
        {"no memory still runs one point", 4, 10, false, 0, 1, true, 4},
        {"a mask doubles what a point holds", 4, 10, true, 10 * kMiB + 2 * 17 * kMiB, 2, true, 1},
    };
    F3DTModel<unsigned char> phase(100, 100, 100);
    Fill(phase, static_cast<unsigned char>(255));
    F3DTModel<unsigned char> mask(100, 100, 100);
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> points(static_cast<std::size_t>(c.points), 0);
        PointInputs inputs;
        inputs.phase = &phase;
        inputs.mask = c.mask ? &mask : nullptr;
        inputs.points = points;
        inputs.threads = c.threads;
        const PointPlan plan = PlanPoints(inputs, c.available);
        EXPECT_EQ(plan.lanes, c.wantLanes);
        EXPECT_EQ(plan.limitedByMemory, c.wantLimited);
        EXPECT_EQ(plan.sweepThreads, c.wantSweepThreads);
    }
}

// Under an address-space limit each thread started beyond the calling one reserves its stack
// (and arena) before the maps are made: those that fit come out of the room for points in
// flight; one that finds no room would not start and takes nothing.
TEST(PointLanesTest, PlanCountsWhatTheThreadsReserve) {
    struct {
        const char* name;
        std::int64_t available;
        std::int64_t threadBytes;
        int wantLanes;
        bool wantLimited;
    } const cases[] = {
        {"nothing reserved", 11 * kMiB + 3 * 8 * kMiB + 2 * 9 * kMiB, 0, 4, false},
        {"three stacks of 8 MiB leave two points", 11 * kMiB + 3 * 8 * kMiB + 2 * 9 * kMiB,
         8 * kMiB, 2, true},
        {"stacks of 1 GiB cannot start and take nothing", 11 * kMiB + 4 * 9 * kMiB, 1024 * kMiB, 4,
         false},
    };
    F3DTModel<unsigned char> phase(100, 100, 100);
    Fill(phase, static_cast<unsigned char>(255));
    const std::vector<int> points(10, 0);
    PointInputs inputs;
    inputs.phase = &phase;
    inputs.points = points;
    inputs.threads = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PointPlan plan = PlanPoints(inputs, c.available, c.threadBytes);
        EXPECT_EQ(plan.lanes, c.wantLanes);
        EXPECT_EQ(plan.limitedByMemory, c.wantLimited);
        EXPECT_EQ(plan.threadBytes, c.threadBytes);
    }
}

// From 300^3 on a one-thread sweep takes several buckets per pass, for three bit sets more
// (8.75 bytes per voxel instead of 8.375), unless that leaves fewer points in flight.
TEST(PointLanesTest, PassesOfBucketsNeverCostAPointInFlight) {
    F3DTModel<unsigned char> phase(300, 300, 300);
    Fill(phase, static_cast<unsigned char>(255));
    const std::int64_t voxels = phase.Size();
    const std::int64_t shared = voxels * 9 + voxels / 6 * 8;
    const std::vector<int> points(10, 0);
    PointInputs inputs;
    inputs.phase = &phase;
    inputs.points = points;
    inputs.threads = 4;
    struct {
        std::int64_t available;
        int wantLanes;
        BucketPasses wantPasses;
    } const cases[] = {
        {shared + 2 * voxels * 70 / 8, 2, BucketPasses::BySize},
        {shared + 2 * voxels * 68 / 8, 2, BucketPasses::One},
        {shared + voxels * 69 / 8, 1, BucketPasses::BySize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        const PointPlan plan = PlanPoints(inputs, c.available);
        EXPECT_EQ(plan.lanes, c.wantLanes);
        EXPECT_EQ(plan.passes, c.wantPasses);
        EXPECT_EQ(plan.laneBytes, voxels * (c.wantPasses == BucketPasses::One ? 67 : 70) / 8);
    }
}

// A voxel of one size plans as unit voxels; other sizes share a table of the whole raster
// (8 bytes per voxel) instead of a reference map per point in flight.
TEST(PointLanesTest, CalibratedSpacingPlansWithTheTables) {
    F3DTModel<unsigned char> phase(100, 100, 100);
    Fill(phase, static_cast<unsigned char>(255));
    const std::int64_t voxels = phase.Size();
    const std::vector<int> points(10, 0);
    PointInputs inputs;
    inputs.phase = &phase;
    inputs.points = points;
    inputs.threads = 4;
    const PointPlan unit = PlanPoints(inputs, std::nullopt);
    inputs.spacing = VoxelSpacing{5.345, 5.345, 5.345};
    const PointPlan isotropic = PlanPoints(inputs, std::nullopt);
    EXPECT_FALSE(UsesSpacedDistances(inputs));
    EXPECT_EQ(isotropic.laneBytes, unit.laneBytes);
    EXPECT_EQ(isotropic.sharedBytes, unit.sharedBytes);
    inputs.spacing = VoxelSpacing{1.0, 1.0, 2.5};
    const PointPlan uneven = PlanPoints(inputs, std::nullopt);
    EXPECT_TRUE(UsesSpacedDistances(inputs));
    EXPECT_EQ(uneven.sharedBytes, voxels * 9 + voxels * 8);
    EXPECT_EQ(uneven.laneBytes,
              voxels * (64 + SettledDistance::QueueBitsPerVoxel(voxels, *inputs.spacing)) / 8);
}

TEST(PointLanesTest, AvailableMemoryIsPositiveHere) {
    const std::optional<std::int64_t> available = AvailableMemory();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0);
}

// Lanes of a 6 x 5 x 4 phase whose points take uneven times: early points are slow, so
// later ones finish first and must wait for their turn.
class PointLanesRunTest : public ::testing::Test {
protected:
    PointLanesRunTest() : phase_(6, 5, 4) {
        Fill(phase_, static_cast<unsigned char>(255));
        for (int i = 0; i < 9; ++i) {
            points_.push_back(i * 11);
        }
        inputs_.phase = &phase_;
        inputs_.points = points_;
        inputs_.threads = 3;
    }

    PointPlan Plan() const {
        PointPlan plan = PlanPoints(inputs_, std::nullopt);
        EXPECT_EQ(plan.lanes, 3);
        return plan;
    }

    static void Slow(int i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i < 3 ? 30 - 10 * i : 1));
    }

    F3DTModel<unsigned char> phase_;
    std::vector<int> points_;
    PointInputs inputs_;
};

TEST_F(PointLanesRunTest, CommitsInPointOrderWithTheMapsOfThePoint) {
    PointLanes lanes(inputs_, Plan());
    ASSERT_EQ(lanes.Lanes(), 3);
    std::mutex mutex;
    std::vector<const PointMaps*> computedBy(points_.size(), nullptr);
    std::vector<int> committed;
    std::vector<double> rows;
    lanes.Run(
        [&](int i, PointMaps& maps, int) {
            Slow(i);
            maps.GeodesicMap(i);
            maps.ReferenceMap(i);
            const std::lock_guard<std::mutex> lock(mutex);
            computedBy[static_cast<std::size_t>(i)] = &maps;
        },
        [&](int i, PointMaps& maps, int) {
            EXPECT_EQ(computedBy[static_cast<std::size_t>(i)], &maps);
            committed.push_back(i);
            std::vector<double> geodesic(points_.size());
            std::vector<double> reference(points_.size());
            maps.Row(i, geodesic, reference);
            rows.insert(rows.end(), geodesic.begin(), geodesic.end());
        });
    EXPECT_EQ(committed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // The rows are those of one lane.
    PointPlan one = Plan();
    one.lanes = 1;
    PointLanes single(inputs_, one);
    std::vector<double> singleRows;
    single.Run(
        [&](int i, PointMaps& maps, int) {
            maps.GeodesicMap(i);
            maps.ReferenceMap(i);
        },
        [&](int i, PointMaps& maps, int) {
            std::vector<double> geodesic(points_.size());
            std::vector<double> reference(points_.size());
            maps.Row(i, geodesic, reference);
            singleRows.insert(singleRows.end(), geodesic.begin(), geodesic.end());
        });
    EXPECT_EQ(rows, singleRows);
}

TEST_F(PointLanesRunTest, FailureOrStopEndsThePointsInOrder) {
    struct EndCase {
        const char* name;
        int failAt;     ///< point whose computation throws; -1 for none
        int stopAfter;  ///< point after whose commit the run is told to stop; -1 for none
        int wantMost;   ///< the points committed are 0, 1, ... up to at most this many
        int wantLeast;
    };
    // A failure leaves the points before it to be committed or not, as the lanes stand.
    const EndCase cases[] = {
        {"failure", 4, -1, 4, 0},
        {"stop", -1, 2, 3, 3},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        PointLanes lanes(inputs_, Plan());
        std::vector<int> committed;
        auto run = [&] {
            lanes.Run(
                [&](int i, PointMaps&, int) {
                    Slow(i);
                    if (i == c.failAt) {
                        throw std::runtime_error("point failed");
                    }
                },
                [&](int i, PointMaps&, int) { committed.push_back(i); },
                [&](int) { return !committed.empty() && committed.back() == c.stopAfter; });
        };
        if (c.failAt >= 0) {
            EXPECT_THROW(run(), std::runtime_error);
        } else {
            run();
        }
        EXPECT_LE(static_cast<int>(committed.size()), c.wantMost);
        EXPECT_GE(static_cast<int>(committed.size()), c.wantLeast);
        for (std::size_t k = 0; k < committed.size(); ++k) {
            EXPECT_EQ(committed[k], static_cast<int>(k));
        }
    }
}

}  // namespace
}  // namespace tort
