#include "measure/center_of_mass.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tort {

// Both functions add the coordinates in double precision in storage order and divide once at
// the end, so a centre does not depend on anything but the voxels it covers.

bool CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z) {
    double sumX = 0.0;
    double sumY = 0.0;
    double sumZ = 0.0;
    int count = 0;
    int u = 0;
    for (int k = 0; k < I.Z; ++k) {
        for (int j = 0; j < I.H; ++j) {
            for (int i = 0; i < I.W; ++i, ++u) {
                if (I(u) != 0) {
                    sumX += static_cast<double>(i);
                    sumY += static_cast<double>(j);
                    sumZ += static_cast<double>(k);
                    ++count;
                }
            }
        }
    }
    if (count > 0) {
        sumX /= count;
        sumY /= count;
        sumZ /= count;
    }
    x = sumX;
    y = sumY;
    z = sumZ;
    return true;
}

bool CenterOfMassCC(const F3DTModel<int>& Label, int nbLabel, FDTModel<double>& x,
                    FDTModel<double>& y, FDTModel<double>& z) {
    // A negative count is treated as 0 rather than passed on to Resize.
    const int labelCount = std::max(nbLabel, 0);
    Resize(x, labelCount);
    Resize(y, labelCount);
    Resize(z, labelCount);
    Fill(x, 0.0);
    Fill(y, 0.0);
    Fill(z, 0.0);
    std::vector<int> counts(static_cast<std::size_t>(std::max(labelCount, 1)), 0);

    int u = 0;
    for (int k = 0; k < Label.Z; ++k) {
        for (int j = 0; j < Label.H; ++j) {
            for (int i = 0; i < Label.W; ++i, ++u) {
                const int label = Label(u);
                // Labels outside 1..labelCount are skipped: they would index past the arrays.
                if (label < 1 || label > labelCount) {
                    continue;
                }
                x(label - 1) += static_cast<double>(i);
                y(label - 1) += static_cast<double>(j);
                z(label - 1) += static_cast<double>(k);
                ++counts[static_cast<std::size_t>(label - 1)];
            }
        }
    }
    for (int i = 0; i < labelCount; ++i) {
        const int count = counts[static_cast<std::size_t>(i)];
        if (count > 0) {
            x(i) /= count;
            y(i) /= count;
            z(i) /= count;
        }
    }
    return true;
}

int RoundHalfToEven(double v) {
    const double lower = std::floor(v);
    const double fraction = v - lower;
    const bool up = fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0);
    return static_cast<int>(up ? lower + 1.0 : lower);
}

}  // namespace tort
