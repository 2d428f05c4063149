#include "distance/nearest_voxel.h"

#include <gtest/gtest.h>

#include "distance/chamfer.h"
#include "tools/synthetic/synthetic_volume.h"

namespace tort {
namespace {

// The search of the orthogonal projection: the map of the integer chamfer scans from the
// seed, its smallest value over the domain below the reach, the first voxel holding it.
int ScannedNearest(const F3DTModel<unsigned char>& domain, int seed, int reach) {
    F3DTModel<unsigned char> start(domain.W, domain.H, domain.Z);
    Fill(start, static_cast<unsigned char>(0));
    start(seed) = 255;
    F3DTModel<int> dist;
    (void)DistanceRaster(start, dist, 10, "294150");
    int nearest = reach;
    for (int v = 0; v < dist.Size(); ++v) {
        if (domain(v) != 0 && dist(v) < nearest) {
            nearest = dist(v);
        }
    }
    for (int v = 0; v < dist.Size(); ++v) {
        if (domain(v) != 0 && dist(v) == nearest) {
            return v;
        }
    }
    return -1;
}

// Sparse and dense domains, planar ones, empty ones, and reaches that cut the search short
// (the reach itself counts, as the scan's search takes it).
TEST(NearestChamferVoxelTest, PicksTheVoxelOfTheScannedSearch) {
    SplitMix64 rng(31);
    for (int round = 0; round < 400; ++round) {
        const int w = 1 + static_cast<int>(rng.Below(14));
        const int h = 1 + static_cast<int>(rng.Below(14));
        const int d = rng.Below(4) == 0 ? 1 : 1 + static_cast<int>(rng.Below(10));
        const double density = round % 5 == 0 ? 0.0 : 0.002 + 0.3 * rng.Uniform();
        F3DTModel<unsigned char> domain(w, h, d);
        for (unsigned char& v : domain) {
            v = rng.Uniform() < density ? 255 : 0;
        }
        const int seed = static_cast<int>(rng.Below(static_cast<std::uint64_t>(w * h * d)));
        const int reaches[] = {10000, 29, 41, 58, 100, static_cast<int>(rng.Below(300))};
        for (const int reach : reaches) {
            SCOPED_TRACE(::testing::Message() << "round " << round << ", " << w << "x" << h << "x"
                                              << d << ", seed " << seed << ", reach " << reach);
            ASSERT_EQ(NearestChamferVoxel(domain, seed, reach),
                      ScannedNearest(domain, seed, reach));
        }
    }
}

}  // namespace
}  // namespace tort
