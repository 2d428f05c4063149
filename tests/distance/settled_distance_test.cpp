#include "distance/settled_distance.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "distance/chamfer.h"
#include "tests/support/test_support.h"
#include "tools/synthetic/synthetic_volume.h"

namespace tort {
namespace {

using Bytes = F3DTModel<unsigned char>;
constexpr int kUntilSettled = std::numeric_limits<int>::max();

Bytes Zeros(int w, int h, int z) {
    Bytes r(w, h, z);
    Fill(r, static_cast<unsigned char>(0));
    return r;
}

// The map of the chamfer scans once they settle, the definition the sweep must meet.
F3DTModel<double> ScannedGeodesic(const Bytes& domain, const Bytes& start) {
    std::ostringstream console;
    F3DTModel<double> dist;
    EXPECT_GE(GeodesicDistanceRaster(domain, start, dist, kUntilSettled, "Euclidean", console), 1);
    return dist;
}

F3DTModel<double> ScannedFree(const Bytes& start) {
    std::ostringstream console;
    F3DTModel<double> dist;
    EXPECT_GE(DistanceRaster(start, dist, kUntilSettled, "Euclidean", console), 1);
    return dist;
}

TEST(SettledGeodesicDistanceTest, EqualsTheSettledScansOnRandomDomains) {
    SplitMix64 rng(77);
    for (int round = 0; round < 300; ++round) {
        const int w = 1 + static_cast<int>(rng.Below(12));
        const int h = 1 + static_cast<int>(rng.Below(12));
        const int d = rng.Below(4) == 0 ? 1 : 1 + static_cast<int>(rng.Below(8));
        const double density = 0.25 + 0.7 * rng.Uniform();
        Bytes domain(w, h, d);
        for (unsigned char& v : domain) {
            v = rng.Uniform() < density ? 255 : 0;
        }
        // One to three seeds, inside or outside the domain.
        Bytes start = Zeros(w, h, d);
        const int seeds = 1 + static_cast<int>(rng.Below(3));
        for (int s = 0; s < seeds; ++s) {
            start(static_cast<int>(rng.Below(static_cast<std::uint64_t>(start.Size())))) = 255;
        }
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", " << w << "x" << h << "x" << d);
        F3DTModel<double> swept;
        SettledGeodesicDistance(domain, start, swept);
        ASSERT_TRUE(testing::RastersEqual(swept, ScannedGeodesic(domain, start)));
    }
}

TEST(SettledGeodesicDistanceTest, EqualsTheSettledScansOnAPorousVolumeAndWithoutSeed) {
    Bytes phase;
    MakeBooleanSpheres({.w = 40, .h = 36, .z = 30, .porosity = 0.4, .radius = 3.0, .seed = 11},
                       phase);
    Bytes start = Zeros(phase.W, phase.H, phase.Z);
    int seed = LinearIndex(20, 18, 15, phase.W, phase.H);
    while (phase(seed) == 0) {
        ++seed;
    }
    start(seed) = 255;
    F3DTModel<double> swept;
    SettledGeodesicDistance(phase, start, swept);
    EXPECT_TRUE(testing::RastersEqual(swept, ScannedGeodesic(phase, start)));

    SettledGeodesicDistance(phase, Zeros(phase.W, phase.H, phase.Z), swept);
    EXPECT_TRUE(
        testing::RastersEqual(swept, ScannedGeodesic(phase, Zeros(phase.W, phase.H, phase.Z))));
}

TEST(FreeDistanceTableTest, EqualsTheSettledScansFromEverySeed) {
    struct Size {
        int w, h, z;
    };
    const Size sizes[] = {{1, 1, 1}, {7, 1, 1}, {1, 5, 3}, {9, 8, 1}, {6, 5, 4}, {13, 3, 7}};
    for (const Size& s : sizes) {
        FreeDistanceTable table;
        table.Build(s.w, s.h, s.z);
        for (int seed = 0; seed < s.w * s.h * s.z; ++seed) {
            SCOPED_TRACE(::testing::Message()
                         << s.w << "x" << s.h << "x" << s.z << ", seed " << seed);
            Bytes start = Zeros(s.w, s.h, s.z);
            start(seed) = 255;
            F3DTModel<double> filled;
            table.Fill(seed, filled);
            ASSERT_TRUE(testing::RastersEqual(filled, ScannedFree(start)));
        }
    }
}

// Long distances add many weights: the table must still match where rounding piles up.
TEST(FreeDistanceTableTest, EqualsTheSettledScansOverLongDistances) {
    FreeDistanceTable table;
    table.Build(90, 70, 50);
    SplitMix64 rng(3);
    for (int round = 0; round < 2; ++round) {
        const int seed = static_cast<int>(rng.Below(90 * 70 * 50));
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        Bytes start = Zeros(90, 70, 50);
        start(seed) = 255;
        F3DTModel<double> filled;
        table.Fill(seed, filled);
        ASSERT_TRUE(testing::RastersEqual(filled, ScannedFree(start)));
    }
}

}  // namespace
}  // namespace tort
