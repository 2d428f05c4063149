#include "measure/m_coefficients.h"

#include <gtest/gtest.h>

#include <vector>

namespace tort {
namespace {

FDTModel<double> Vector(const std::vector<double>& values) {
    FDTModel<double> v;
    Resize(v, static_cast<int>(values.size()));
    for (int i = 0; i < v.GetN(); ++i) {
        v(i) = values[static_cast<std::size_t>(i)];
    }
    return v;
}

/// A w x h matrix holding `values` row after row, or `fill` everywhere when `values` is empty.
F2DTModel<double> Matrix(int w, int h, const std::vector<double>& values, double fill = 0.0) {
    F2DTModel<double> m;
    Resize(m, w, h);
    for (int i = 0; i < m.Size(); ++i) {
        m(i) = values.empty() ? fill : values.at(static_cast<std::size_t>(i));
    }
    return m;
}

struct RowCase {
    const char* name;
    std::vector<double> geo, eucl;
    double start;
    double want;
};

TEST(MCoefficicentTest, KnownRows) {
    const RowCase cases[] = {
        {"equal ratios", {0, 2, 4}, {0, 1, 2}, 0.0, 0.5},
        {"ratios weighted by 1/g", {2, 4}, {2, 2}, 0.0, (2.0 / 4.0 + 2.0 / 16.0) / 0.75},
        {"only zeros", {0, 0, 0}, {0, 0, 0}, 0.0, 0.0},
        {"zero reference distance keeps its weight", {2, 4}, {0, 2}, 0.0, 0.125 / 0.75},
        {"old value is added in", {2}, {2}, 1.0, 3.0},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        FDTModel<double> coefficients = Vector({-7.0, c.start, -7.0});
        MCoefficicent(Vector(c.geo), Vector(c.eucl), coefficients, 1);
        EXPECT_DOUBLE_EQ(coefficients(1), c.want);
        EXPECT_EQ(coefficients(0), -7.0);
        EXPECT_EQ(coefficients(2), -7.0);
    }
}

TEST(MCoefficicentTest, StaysInsideItsVectors) {
    FDTModel<double> coefficients = Vector({0.0});
    MCoefficicent(Vector({2, 4, 8}), Vector({2}), coefficients, 0);
    EXPECT_DOUBLE_EQ(coefficients(0), 1.0);
    MCoefficicent(Vector({2}), Vector({2}), coefficients, 1);
    MCoefficicent(Vector({2}), Vector({2}), coefficients, -1);
    EXPECT_DOUBLE_EQ(coefficients(0), 1.0);
}

TEST(MCoefficicentsTest, OneCoefficientPerRow) {
    const F2DTModel<double> geo = Matrix(3, 3, {0, 2, 4, 2, 0, 4, 0, 0, 0});
    const F2DTModel<double> eucl = Matrix(3, 3, {0, 1, 2, 2, 0, 2, 5, 5, 5});
    FDTModel<double> coefficients = Vector({9, 9, 9, 9, 9});
    EXPECT_TRUE(MCoefficicents(geo, eucl, coefficients));
    ASSERT_EQ(coefficients.GetN(), 3);
    EXPECT_DOUBLE_EQ(coefficients(0), 0.5);
    EXPECT_DOUBLE_EQ(coefficients(1), 0.625 / 0.75);
    EXPECT_EQ(coefficients(2), 0.0);
}

struct ShapeCase {
    const char* name;
    int geoW, geoH, euclW, euclH;
};

TEST(MCoefficicentsTest, MatricesOfOtherShapesReadOnlyWhatBothHold) {
    // Every pair has g = 2 and e = 1, so each row read gives 0.5 whatever its length.
    const ShapeCase cases[] = {
        {"wider than high", 4, 2, 4, 2},
        {"higher than wide", 2, 4, 2, 4},
        {"reference matrix smaller", 4, 4, 3, 3},
        {"reference matrix larger", 3, 3, 5, 5},
        {"reference matrix not square", 3, 3, 3, 2},
        {"reference matrix narrower", 3, 3, 1, 3},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const F2DTModel<double> geo = Matrix(c.geoW, c.geoH, {}, 2.0);
        const F2DTModel<double> eucl = Matrix(c.euclW, c.euclH, {}, 1.0);
        FDTModel<double> coefficients;
        EXPECT_FALSE(MCoefficicents(geo, eucl, coefficients));
        ASSERT_EQ(coefficients.GetN(), c.geoW);
        const int rowsRead = std::min(c.geoH, c.euclH);
        for (int p = 0; p < c.geoW; ++p) {
            EXPECT_EQ(coefficients(p), p < rowsRead ? 0.5 : 0.0) << "row " << p;
        }
    }
}

struct ScalarCase {
    const char* name;
    std::vector<double> m, d;
    double want;
};

TEST(MScalarTest, KnownVectors) {
    const ScalarCase cases[] = {
        {"point at the centre skipped, zero coefficient weighted", {0.5, 0, 1}, {1, 2, 0}, 3.0},
        {"all coefficients zero", {0, 0, 0}, {1, 2, 3}, 0.0},
        {"all distances zero", {0.5, 1}, {0, 0}, 0.0},
        {"weighted by 1/d", {0.5, 0.25}, {1, 4}, (1.0 + 0.25) / (0.5 + 0.0625)},
        {"fewer distances than coefficients", {0.5, 0.25}, {1}, 2.0},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.name);
        double mScalar = -1.0;
        MScalar(Vector(c.m), Vector(c.d), mScalar);
        EXPECT_DOUBLE_EQ(mScalar, c.want);
    }
}

}  // namespace
}  // namespace tort
