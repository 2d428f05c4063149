// Shortest geodesic path drawn by steepest descent on a distance map.
#pragma once

#include "containers/raster.h"

namespace tort {

/// Walks from `startPoint` (linear index) down `Map3D` by steepest descent over the 26
/// neighbours that are nonzero in `M`, until no neighbour is strictly lower, and draws the walk
/// into `target` (which must have the size of `Map3D`): every voxel of the walk is set to
/// `value`, every other voxel keeps its sample. Ties go to lower x, then y, then z. `M` must
/// have the size of `Map3D`. Drawing several walks into one raster gives their union without a
/// raster per walk. For unsigned char and double.
template <typename T>
void DrawPath3D(F3DTModel<T>& target, T value, const F3DTModel<double>& Map3D,
                const F3DTModel<unsigned char>& M, int startPoint);

}  // namespace tort
