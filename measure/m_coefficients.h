// M-coefficients of pairwise distance matrices and the M-scalar.
// (The spellings MCoefficicents and MCoefficicent are the published names callers use.)
#pragma once

#include <ostream>

#include "containers/raster.h"

namespace tort {

/// Fills `MCoefVector` (resized to the matrix width) with the M-coefficient of every row of
/// the geodesic and reference distance matrices. A matrix that is not square prints
/// "ERROR M-COEFFICIENTS: MATRICES ARE NOT SYMMETRIC" and the computation goes on, reading
/// only elements that both matrices hold.
void MCoefficicents(const F2DTModel<double>& GeoDistTable, const F2DTModel<double>& EuclDistTable,
                    FDTModel<double>& MCoefVector, std::ostream& console);

/// Adds the M-coefficient of one row, (sum e/g^2) / (sum 1/g) over the nonzero g, into
/// element `point` of `MCoefVector` (which must hold 0); 0 when no g is nonzero.
void MCoefficicent(const FDTModel<double>& GeoDistVector, const FDTModel<double>& EuclDistVector,
                   FDTModel<double>& MCoefVector, int point);

/// M-scalar (sum 1/d) / (sum M/d) over the points with d != 0; 0 when the divisor is 0.
void MScalar(const FDTModel<double>& MCoefVector, const FDTModel<double>& DistFromC,
             double& mScalar);

}  // namespace tort
