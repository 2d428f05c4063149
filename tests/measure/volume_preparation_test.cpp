#include "measure/volume_preparation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/bounds.h"
#include "measure/center_of_mass.h"
#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::MakeRaster;

// The checks in their order, the phase rule, the box, the crop and the centre of mass.
TEST(PrepareVolumeTest, ChecksMapsCropsAndFindsTheCentre) {
    struct Case {
        const char* name;
        int w, h, z;
        std::vector<unsigned char> input;
        VolumeCrop crop;
        VolumeCheck check;
        int intensities;
        std::vector<unsigned char> phase;  // expected volume when Ready
        std::vector<unsigned char> mask;   // expected mask, empty without one
        VoxelBox box;
        double cx, cy, cz;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"two values: nonzero is the phase", 3, 2, 2,
         {0, 0, 0,  0, 0, 0,
          0, 7, 7,  0, 0, 7}, VolumeCrop::ToPhase, VolumeCheck::Ready, 2,
         {255, 255,  0, 255}, {}, {1, 0, 1, 2, 1, 1}, 2.0 / 3, 1.0 / 3, 0.0},
        {"three values: 255 is inside the mask only", 4, 1, 1, {0, 255, 40, 255},
         VolumeCrop::ToPhase, VolumeCheck::Ready, 3, {255}, {255}, {2, 0, 0, 2, 0, 0},
         0.0, 0.0, 0.0},
        {"four values, not cropped", 4, 1, 1, {0, 3, 255, 9}, VolumeCrop::None,
         VolumeCheck::Ready, 4, {0, 255, 0, 255}, {0, 255, 255, 255}, {1, 0, 0, 3, 0, 0},
         2.0, 0.0, 0.0},
        {"2D", 2, 3, 1, {0, 0, 1, 0, 0, 0}, VolumeCrop::ToPhase, VolumeCheck::Ready, 2, {255},
         {}, {0, 1, 0, 0, 1, 0}, 0.0, 0.0, 0.0},
        {"one value: no phase", 2, 1, 1, {5, 5}, VolumeCrop::ToPhase, VolumeCheck::OneIntensity,
         1, {}, {}, {}, 0, 0, 0},
        {"five values", 5, 1, 1, {0, 1, 2, 3, 4}, VolumeCrop::ToPhase,
         VolumeCheck::TooManyIntensities, 5, {}, {}, {}, 0, 0, 0},
        {"a dimension of 0", 0, 1, 1, {}, VolumeCrop::ToPhase, VolumeCheck::ZeroDimension, 0,
         {}, {}, {}, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F3DTModel<unsigned char> volume;
        Resize(volume, c.w, c.h, c.z);
        std::copy(c.input.begin(), c.input.end(), volume.begin());
        int mappedCalls = 0;
        const PreparedVolume prepared = PrepareVolume(volume, c.crop, [&] { ++mappedCalls; });
        EXPECT_EQ(prepared.check, c.check);
        EXPECT_EQ(prepared.intensities, c.intensities);
        if (c.check != VolumeCheck::Ready) {
            EXPECT_EQ(mappedCalls, 0);
            EXPECT_EQ(std::vector<unsigned char>(volume.begin(), volume.end()), c.input);
            continue;
        }
        EXPECT_EQ(mappedCalls, 1);
        EXPECT_EQ(std::vector<unsigned char>(volume.begin(), volume.end()), c.phase);
        EXPECT_EQ(prepared.hasMask, !c.mask.empty());
        if (!c.mask.empty()) {
            EXPECT_EQ(std::vector<unsigned char>(prepared.mask.begin(), prepared.mask.end()),
                      c.mask);
            EXPECT_EQ(prepared.mask.W, volume.W);
        }
        const VoxelBox& b = prepared.box;
        EXPECT_EQ(std::vector<int>({b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ}),
                  std::vector<int>(
                      {c.box.minX, c.box.minY, c.box.minZ, c.box.maxX, c.box.maxY, c.box.maxZ}));
        if (c.crop == VolumeCrop::ToPhase) {
            EXPECT_EQ(volume.W, b.W());
            EXPECT_EQ(volume.H, b.H());
            EXPECT_EQ(volume.Z, b.Z());
        } else {
            EXPECT_EQ(volume.W, c.w);
        }
        EXPECT_DOUBLE_EQ(prepared.cx, c.cx);
        EXPECT_DOUBLE_EQ(prepared.cy, c.cy);
        EXPECT_DOUBLE_EQ(prepared.cz, c.cz);
    }
}

// Python cuts a phase of raw nonzero samples with the pieces of PrepareVolume: for an input
// of two values it finds the same box and, once mapped, the same volume and centre.
TEST(PrepareVolumeTest, PiecesOnARawPhaseGiveThePreparedVolume) {
    // clang-format off
    const std::vector<unsigned char> input = {
        0, 0, 0, 0,   0, 0, 0, 0,   0, 0, 0, 0,
        0, 3, 3, 0,   0, 0, 3, 0,   0, 0, 0, 0};
    // clang-format on
    F3DTModel<unsigned char> prepared = MakeRaster(4, 3, 2, input);
    const PreparedVolume outcome = PrepareVolume(prepared, VolumeCrop::ToPhase);
    ASSERT_EQ(outcome.check, VolumeCheck::Ready);

    const F3DTModel<unsigned char> raw = MakeRaster(4, 3, 2, input);
    const VoxelBox box = PhaseBounds(raw, PhaseSamples::Nonzero);
    EXPECT_EQ(std::vector<int>({box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}),
              std::vector<int>({outcome.box.minX, outcome.box.minY, outcome.box.minZ,
                                outcome.box.maxX, outcome.box.maxY, outcome.box.maxZ}));
    F3DTModel<unsigned char> cut;
    CopyBox(raw, box, cut);
    for (unsigned char& v : cut) {
        v = v != 0 ? 255 : 0;
    }
    TORT_EXPECT_RASTER_EQ(cut, prepared);
    double cx = 0.0;
    double cy = 0.0;
    double cz = 0.0;
    (void)CenterOfMass(cut, cx, cy, cz);
    EXPECT_DOUBLE_EQ(cx, outcome.cx);
    EXPECT_DOUBLE_EQ(cy, outcome.cy);
    EXPECT_DOUBLE_EQ(cz, outcome.cz);
}

// The face mode's checks: those of a run without the size limit.
TEST(PrepareVolumeTest, CheckAndMapVolumeMapsWithoutCutting) {
    F3DTModel<unsigned char> volume = MakeRaster<unsigned char>(4, 1, 1, {0, 255, 40, 0});
    const PreparedVolume mapped = CheckAndMapVolume(volume, VoxelLimit::Lifted);
    EXPECT_EQ(mapped.check, VolumeCheck::Ready);
    EXPECT_EQ(mapped.intensities, 3);
    EXPECT_TRUE(mapped.hasMask);
    TORT_EXPECT_RASTER_EQ(volume, MakeRaster<unsigned char>(4, 1, 1, {0, 0, 255, 0}));
    TORT_EXPECT_RASTER_EQ(mapped.mask, MakeRaster<unsigned char>(4, 1, 1, {0, 255, 255, 0}));

    F3DTModel<unsigned char> five = MakeRaster<unsigned char>(5, 1, 1, {0, 1, 2, 3, 4});
    const PreparedVolume refused = CheckAndMapVolume(five, VoxelLimit::Lifted);
    EXPECT_EQ(refused.check, VolumeCheck::TooManyIntensities);
    EXPECT_EQ(refused.intensities, 5);
    TORT_EXPECT_RASTER_EQ(five, MakeRaster<unsigned char>(5, 1, 1, {0, 1, 2, 3, 4}));
}

// A volume known by its values alone: the order of the checks, then the size.
TEST(PrepareVolumeTest, CensusChecksComeBeforeTheSize) {
    EXPECT_EQ(CheckIntensities(5, true), VolumeCheck::TooManyIntensities);
    EXPECT_EQ(CheckIntensities(1, true), VolumeCheck::OneIntensity);
    EXPECT_EQ(CheckIntensities(4, true), VolumeCheck::TooBig);
    EXPECT_EQ(CheckIntensities(2, false), VolumeCheck::Ready);
}

}  // namespace
}  // namespace tort
