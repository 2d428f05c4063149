#include "measure/bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::MakeRaster;

TEST(PhaseBoundsTest, BoxOfThe255VoxelsOrEmpty) {
    // clang-format off
    const F3DTModel<unsigned char> phase = MakeRaster<unsigned char>(4, 3, 2, {
        0, 0,   0, 0,   0, 0, 0,   0,   0, 0, 0, 0,
        0, 0, 255, 0,   0, 0, 0, 254,   0, 255, 0, 0});
    // clang-format on
    const VoxelBox box = PhaseBounds(phase);
    EXPECT_EQ(box.minX, 1);
    EXPECT_EQ(box.maxX, 2);
    EXPECT_EQ(box.minY, 0);
    EXPECT_EQ(box.maxY, 2);
    EXPECT_EQ(box.minZ, 1);
    EXPECT_EQ(box.maxZ, 1);
    EXPECT_EQ(box.W() * box.H() * box.Z(), 6);

    const VoxelBox empty = PhaseBounds(MakeRaster<unsigned char>(2, 1, 1, {0, 254}));
    EXPECT_EQ(empty.minX, 2);
    EXPECT_EQ(empty.maxX, -1);
}

// A phase of raw nonzero values (as Python hands it over) has the box its mapped form has.
TEST(PhaseBoundsTest, NonzeroSamplesCountAsThePhase) {
    // clang-format off
    const F3DTModel<unsigned char> raw = MakeRaster<unsigned char>(4, 3, 2, {
        0, 0, 0, 0,   0, 0, 0, 0,   0, 0, 0, 0,
        0, 1, 0, 0,   0, 0, 0, 0,   0, 0, 7, 0});
    // clang-format on
    const VoxelBox box = PhaseBounds(raw, PhaseSamples::Nonzero);
    EXPECT_EQ(std::vector<int>({box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}),
              std::vector<int>({1, 0, 1, 2, 2, 1}));
    EXPECT_EQ(PhaseBounds(raw, PhaseSamples::Mapped).maxX, -1);
    EXPECT_EQ(PhaseBounds(MakeRaster<unsigned char>(2, 1, 1, {0, 0}), PhaseSamples::Nonzero).maxX,
              -1);
}

// The rows are searched a word at a time from both ends: rasters of every row length around
// the word size, sparse and dense, with samples next to the phase values (1, 254), against
// a voxel-by-voxel search.
TEST(PhaseBoundsTest, WordSearchEqualsAVoxelSearch) {
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    const unsigned char samples[] = {0, 1, 254, 255, 17};
    for (int w = 1; w <= 27; ++w) {
        for (const int density : {1, 20, 200}) {  // per thousand voxels not 0
            F3DTModel<unsigned char> raster;
            Resize(raster, w, 3, 2);
            for (unsigned char& v : raster) {
                v = next() % 1000 < static_cast<std::uint32_t>(density) ? samples[1 + next() % 4]
                                                                        : samples[0];
            }
            for (const PhaseSamples which : {PhaseSamples::Mapped, PhaseSamples::Nonzero}) {
                SCOPED_TRACE(::testing::Message()
                             << "w " << w << " density " << density
                             << (which == PhaseSamples::Mapped ? " 255" : " nonzero"));
                VoxelBox want{w, 3, 2, -1, -1, -1};
                for (int z = 0; z < 2; ++z) {
                    for (int y = 0; y < 3; ++y) {
                        for (int x = 0; x < w; ++x) {
                            const unsigned char v = raster(z, y, x);
                            if (which == PhaseSamples::Mapped ? v == 255 : v != 0) {
                                want = {std::min(want.minX, x), std::min(want.minY, y),
                                        std::min(want.minZ, z), std::max(want.maxX, x),
                                        std::max(want.maxY, y), std::max(want.maxZ, z)};
                            }
                        }
                    }
                }
                const VoxelBox got = PhaseBounds(raster, which);
                EXPECT_EQ(
                    std::vector<int>({got.minX, got.minY, got.minZ, got.maxX, got.maxY, got.maxZ}),
                    std::vector<int>(
                        {want.minX, want.minY, want.minZ, want.maxX, want.maxY, want.maxZ}));
            }
        }
    }
}

// The copy leaves its source as it was (Python's arrays are borrowed); the whole raster is
// told apart so that it is not copied.
TEST(CopyBoxTest, CopiesTheBoxAndLeavesTheSource) {
    std::vector<unsigned char> values(4 * 3 * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<unsigned char>(i);
    }
    const F3DTModel<unsigned char> raster = MakeRaster(4, 3, 2, values);
    F3DTModel<unsigned char> copy;
    CopyBox(raster, VoxelBox{1, 1, 1, 2, 2, 1}, copy);
    TORT_EXPECT_RASTER_EQ(copy, MakeRaster<unsigned char>(2, 2, 1, {17, 18, 21, 22}));
    TORT_EXPECT_RASTER_EQ(raster, MakeRaster(4, 3, 2, values));
    EXPECT_TRUE(IsWholeRaster(VoxelBox{0, 0, 0, 3, 2, 1}, raster));
    EXPECT_FALSE(IsWholeRaster(VoxelBox{0, 0, 0, 3, 2, 0}, raster));
    EXPECT_FALSE(IsWholeRaster(VoxelBox{1, 0, 0, 3, 2, 1}, raster));
}

TEST(CutToBoxTest, KeepsTheBoxAtTheOrigin) {
    std::vector<unsigned char> values(4 * 3 * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<unsigned char>(i);
    }
    F3DTModel<unsigned char> raster = MakeRaster(4, 3, 2, values);
    CutToBox(raster, 1, 1, 1, 2, 2, 1);
    TORT_EXPECT_RASTER_EQ(raster, MakeRaster<unsigned char>(2, 2, 1, {17, 18, 21, 22}));
}

}  // namespace
}  // namespace tort
