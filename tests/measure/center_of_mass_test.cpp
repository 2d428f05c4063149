#include "measure/center_of_mass.h"

#include <gtest/gtest.h>

#include <vector>

#include "measure/labelling.h"
#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::MakeRaster;

struct Voxel {
    int x, y, z;
    unsigned char value;
};

struct CenterCase {
    const char* name;
    int w, h, z;
    std::vector<Voxel> voxels;
    double wantX, wantY, wantZ;
};

TEST(CenterOfMassTest, KnownRasters) {
    const CenterCase cases[] = {
        {"single voxel", 8, 8, 8, {{3, 5, 7, 255}}, 3.0, 5.0, 7.0},
        {"two voxels, not rounded", 4, 3, 2, {{0, 0, 0, 255}, {1, 0, 0, 255}}, 0.5, 0.0, 0.0},
        {"no foreground", 4, 3, 2, {}, 0.0, 0.0, 0.0},
        {"planar", 5, 4, 1, {{1, 3, 0, 255}, {4, 0, 0, 255}}, 2.5, 1.5, 0.0},
        {"value 1 weighs as much as 255", 3, 1, 1, {{0, 0, 0, 1}, {2, 0, 0, 255}}, 1.0, 0.0, 0.0},
        // Sums divided once: (0 + 1 + 1) / 3 exactly, and 10 / 3 in y.
        {"three voxels",
         3,
         5,
         2,
         {{0, 4, 1, 9}, {1, 2, 0, 255}, {1, 4, 1, 255}},
         2.0 / 3.0,
         10.0 / 3.0,
         2.0 / 3.0},
    };
    for (const CenterCase& c : cases) {
        SCOPED_TRACE(c.name);
        F3DTModel<unsigned char> in(c.w, c.h, c.z);
        Fill(in, 0);
        for (const Voxel& v : c.voxels) {
            in(v.z, v.y, v.x) = v.value;
        }
        double x = -1.0;
        double y = -1.0;
        double z = -1.0;
        EXPECT_TRUE(CenterOfMass(in, x, y, z));
        EXPECT_EQ(x, c.wantX);
        EXPECT_EQ(y, c.wantY);
        EXPECT_EQ(z, c.wantZ);
    }
}

TEST(CenterOfMassCCTest, OneCentrePerLabel) {
    // Label 1 is a ring around (2, 2); label 2 three voxels; label 3 carried by no voxel.
    const F3DTModel<int> label = MakeRaster<int>(6, 5, 1,
                                                 {
                                                     1, 1, 1, 1, 1, 0,  //
                                                     1, 0, 0, 0, 1, 0,  //
                                                     1, 0, 0, 0, 1, 0,  //
                                                     1, 0, 0, 0, 1, 2,  //
                                                     1, 1, 1, 1, 1, 2,  //
                                                 });
    FDTModel<double> x;
    FDTModel<double> y;
    FDTModel<double> z(9);
    Fill(z, -1.0);
    EXPECT_TRUE(CenterOfMassCC(label, 3, x, y, z));
    ASSERT_EQ(x.N, 3);
    ASSERT_EQ(y.N, 3);
    ASSERT_EQ(z.N, 3);
    EXPECT_EQ(x(0), 2.0);
    EXPECT_EQ(y(0), 2.0);
    EXPECT_EQ(label(0, 2, 2), 0);  // the centre of the ring lies in its hole
    EXPECT_EQ(x(1), 5.0);
    EXPECT_EQ(y(1), 3.5);
    EXPECT_EQ(x(2), 0.0);
    EXPECT_EQ(y(2), 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(z(i), 0.0);
    }
}

TEST(CenterOfMassCCTest, CentresOfLabelledComponents) {
    // Two cubes of side 2 touching nothing; the second starts first in storage order.
    F3DTModel<unsigned char> in(7, 6, 5);
    Fill(in, 0);
    for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                in(1 + k, 3 + j, 0 + i) = 255;
                in(0 + k, 0 + j, 4 + i) = 1;
            }
        }
    }
    F3DTModel<int> label;
    ASSERT_EQ(Labelisation(in, label), 2);
    FDTModel<double> x;
    FDTModel<double> y;
    FDTModel<double> z;
    EXPECT_TRUE(CenterOfMassCC(label, 2, x, y, z));
    EXPECT_EQ(x(0), 4.5);
    EXPECT_EQ(y(0), 0.5);
    EXPECT_EQ(z(0), 0.5);
    EXPECT_EQ(x(1), 0.5);
    EXPECT_EQ(y(1), 3.5);
    EXPECT_EQ(z(1), 1.5);
}

TEST(CenterOfMassCCTest, NoLabelGivesEmptyArrays) {
    const F3DTModel<int> label = MakeRaster<int>(2, 2, 1, {0, 0, 0, 0});
    FDTModel<double> x;
    FDTModel<double> y;
    FDTModel<double> z;
    EXPECT_TRUE(CenterOfMassCC(label, 0, x, y, z));
    EXPECT_EQ(x.N, 0);
    EXPECT_EQ(y.N, 0);
    EXPECT_EQ(z.N, 0);
}

TEST(CenterOfMassCCTest, LabelsOutsideTheCountAreIgnored) {
    // Labels beyond nbLabel or negative would index past the arrays.
    const F3DTModel<int> label = MakeRaster<int>(4, 1, 1, {1, 7, -3, 1});
    FDTModel<double> x;
    FDTModel<double> y;
    FDTModel<double> z;
    EXPECT_TRUE(CenterOfMassCC(label, 1, x, y, z));
    ASSERT_EQ(x.N, 1);
    EXPECT_EQ(x(0), 1.5);
    EXPECT_TRUE(CenterOfMassCC(label, -2, x, y, z));
    EXPECT_EQ(x.N, 0);
}

TEST(RoundHalfToEvenTest, HalvesGoToTheEvenNeighbour) {
    const double inputs[] = {2.5, 3.5, 0.5, 1.5, 2.4999999999, 2.5000000001, 7.0, 1.0 / 3.0};
    const int expected[] = {2, 4, 0, 2, 2, 3, 7, 0};
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        SCOPED_TRACE(inputs[i]);
        EXPECT_EQ(RoundHalfToEven(inputs[i]), expected[i]);
    }
}

}  // namespace
}  // namespace tort
