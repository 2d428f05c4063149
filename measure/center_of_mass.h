// Unweighted centres of mass in voxel coordinates.
#pragma once

#include "containers/raster.h"

namespace tort {

/// Centre of the nonzero voxels of `I`; (0, 0, 0) when there is none. Always true.
bool CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z);

/// Centre of every labelled component of `Label` (labels 1..nbLabel). Resizes `x`, `y`, `z`
/// to `nbLabel` elements; element k-1 holds the centre of label k, (0, 0, 0) for a label no
/// voxel carries. Labels outside 1..nbLabel are ignored; a negative `nbLabel` counts as 0.
/// Always true.
bool CenterOfMassCC(const F3DTModel<int>& Label, int nbLabel, FDTModel<double>& x,
                    FDTModel<double>& y, FDTModel<double>& z);

/// The integer nearest to `v`, for rounding a centre to its voxel: halves go to the even
/// neighbour (2.5 gives 2, 3.5 gives 4), whatever the floating-point rounding mode.
[[nodiscard]] int RoundHalfToEven(double v);

}  // namespace tort
