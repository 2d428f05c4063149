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

/// Which samples of a raster are the phase.
enum class PhaseSamples {
    Mapped,   ///< 255, as a prepared volume holds its phase
    Nonzero,  ///< every nonzero sample, as the Python functions take a phase
};

/// Smallest box holding every phase voxel of `phase`, the samples `samples` names. Without
/// such a voxel the box is empty: min (W, H, Z), max (-1, -1, -1).
[[nodiscard]] VoxelBox PhaseBounds(const F3DTModel<unsigned char>& phase,
                                   PhaseSamples samples = PhaseSamples::Mapped);

/// True when `box` is the whole of `raster`, so that a crop to it would change nothing.
[[nodiscard]] bool IsWholeRaster(const VoxelBox& box, const F3DTModel<unsigned char>& raster);

/// Resizes `to` to the size of `box`, which must lie inside `from`, and fills it with the box
/// of `from`: voxel (x, y, z) of `to` is voxel (x + minX, y + minY, z + minZ) of `from`.
void CopyBox(const F3DTModel<unsigned char>& from, const VoxelBox& box,
             F3DTModel<unsigned char>& to);

/// Replaces `raster` by its box of w x h x z voxels whose lower corner is (minX, minY, minZ),
/// as CopyBox copies it; nothing is copied when the box is the whole raster. The box must lie
/// inside the raster.
void CutToBox(F3DTModel<unsigned char>& raster, int minX, int minY, int minZ, int w, int h, int z);

}  // namespace tort
