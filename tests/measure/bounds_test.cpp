#include "measure/bounds.h"

#include <gtest/gtest.h>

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
