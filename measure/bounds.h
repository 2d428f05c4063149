// The bounding box of a phase and the crop of a raster to a box.
#pragma once

#include "containers/raster.h"

namespace tort {

/// A box of voxels given by its inclusive corners.
struct VoxelBox {
    int minX, minY, minZ, maxX, maxY, maxZ;

    [[nodiscard]] int W() const { return maxX - minX + 1; }
    [[nodiscard]] int H() const { return maxY - minY + 1; }
    [[nodiscard]] int Z() const { return maxZ - minZ + 1; }
};

/// Smallest box holding every voxel of `phase` that holds 255. Without such a voxel the box
/// is empty: min (W, H, Z), max (-1, -1, -1).
[[nodiscard]] VoxelBox PhaseBounds(const F3DTModel<unsigned char>& phase);

/// Replaces `raster` by its box of w x h x z voxels whose lower corner is (minX, minY, minZ):
/// voxel (x, y, z) of the result is voxel (x + minX, y + minY, z + minZ) of the original.
/// The box must lie inside the raster.
void CutToBox(F3DTModel<unsigned char>& raster, int minX, int minY, int minZ, int w, int h, int z);

}  // namespace tort
