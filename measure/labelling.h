// Connected-component labelling of binary rasters.
#pragma once

#include "containers/raster.h"

namespace tort {

/// Labels the 26-connected components of the nonzero voxels of `I`. Resizes `Label` to `I`:
/// 0 on background, components numbered 1..K in order of first appearance in storage order.
/// Returns K. (The spelling is the published name that callers use.)
[[nodiscard]] int Labelisation(const F3DTModel<unsigned char>& I, F3DTModel<int>& Label);

}  // namespace tort
