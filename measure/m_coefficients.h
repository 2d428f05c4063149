// M-coefficients of pairwise distance matrices and the M-scalar.
// (The spellings MCoefficicents and MCoefficicent are the published names callers use.)
#pragma once

#include "containers/raster.h"

namespace tort {

/// Fills `MCoefVector` (resized to the width of `GeoDistTable`) with the M-coefficient of every
/// row of the geodesic and reference distance matrices. Returns false unless both matrices are
/// square and of the same size, after filling it all the same, reading only elements that both
/// matrices hold: row p uses the columns present in both (the smaller width), and a row
/// missing from either matrix gets the coefficient 0.
[[nodiscard]] bool MCoefficicents(const F2DTModel<double>& GeoDistTable,
                                  const F2DTModel<double>& EuclDistTable,
                                  FDTModel<double>& MCoefVector);

/// Adds the M-coefficient of one row, (sum e/g^2) / (sum 1/g) over the nonzero g, into
/// element `point` of `MCoefVector` (which must hold 0); 0 when no g is nonzero. Reads as many
/// elements as the shorter vector holds; does nothing when `point` is outside `MCoefVector`.
void MCoefficicent(const FDTModel<double>& GeoDistVector, const FDTModel<double>& EuclDistVector,
                   FDTModel<double>& MCoefVector, int point);

/// M-scalar (sum 1/d) / (sum M/d) over the points with d != 0; 0 when the divisor is 0.
/// Reads as many points as the shorter vector holds.
void MScalar(const FDTModel<double>& MCoefVector, const FDTModel<double>& DistFromC,
             double& mScalar);

}  // namespace tort
