#include "measure/m_coefficients.h"

#include <algorithm>

namespace tort {

bool MCoefficicents(const F2DTModel<double>& GeoDistTable, const F2DTModel<double>& EuclDistTable,
                    FDTModel<double>& MCoefVector) {
    const int width = GeoDistTable.W;
    const bool isSquare = GeoDistTable.W == GeoDistTable.H && EuclDistTable.W == EuclDistTable.H &&
                          EuclDistTable.W == GeoDistTable.W;
    // Only rows and columns that both matrices hold are read; for two N x N matrices these are
    // all of them. A row missing from either matrix gets the coefficient 0.
    const int rows = std::min(GeoDistTable.H, EuclDistTable.H);
    const int columns = std::min(GeoDistTable.W, EuclDistTable.W);

    Resize(MCoefVector, width);
    FDTModel<double> geo;
    FDTModel<double> eucl;
    Resize(geo, columns);
    Resize(eucl, columns);
    for (int p = 0; p < width; ++p) {
        MCoefVector(p) = 0.0;
        if (p >= rows) {
            continue;
        }
        for (int k = 0; k < columns; ++k) {
            geo(k) = GeoDistTable(p, k);
            eucl(k) = EuclDistTable(p, k);
        }
        MCoefficicent(geo, eucl, MCoefVector, p);
    }
    return isSquare;
}

void MCoefficicent(const FDTModel<double>& GeoDistVector, const FDTModel<double>& EuclDistVector,
                   FDTModel<double>& MCoefVector, int point) {
    if (point < 0 || point >= MCoefVector.N) {
        return;
    }
    const int n = std::min(GeoDistVector.N, EuclDistVector.N);
    double& coefficient = MCoefVector(point);
    double weightSum = 0.0;
    for (int k = 0; k < n; ++k) {
        const double g = GeoDistVector(k);
        if (g != 0.0) {
            coefficient += EuclDistVector(k) / (g * g);
            weightSum += 1.0 / g;
        }
    }
    if (weightSum != 0.0) {
        coefficient /= weightSum;
    }
}

void MScalar(const FDTModel<double>& MCoefVector, const FDTModel<double>& DistFromC,
             double& mScalar) {
    const int n = std::min(MCoefVector.N, DistFromC.N);
    double result = 0.0;
    double weightSum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = DistFromC(i);
        if (d != 0.0) {
            const double m = MCoefVector(i);
            if (m != 0.0) {
                result += m / d;
            }
            weightSum += 1.0 / d;
        }
    }
    if (result != 0.0) {
        result = weightSum / result;
    }
    mScalar = result;
}

}  // namespace tort
