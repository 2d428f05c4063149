// Settled real-weight distance maps computed in one sweep: the maps that the chamfer scans
// with the weights 1, sqrt 2 and sqrt 3 reach once a pass changes nothing, byte for byte.
#pragma once

#include "containers/raster.h"

namespace tort {

/// The map of GeodesicDistanceRaster(I, Start, Dist, nbIt, "Euclidean") for a cap `nbIt`
/// large enough for the passes to settle: 0 at seeds, unreached voxels and voxels outside
/// the domain, elsewhere the smallest sum of step weights (added from the seed on, in double
/// precision) over the chains of 26-neighbours that start at a seed and continue through
/// nonzero voxels of `I`. `I` and `Start` must have the same size; `Dist` is resized to it.
///
/// Every step weighs at least 1, and rounding to nearest never lowers a sum below the next
/// integer, so voxels are settled in order of the integer part of their distance with three
/// buckets and no sorting; each voxel is expanded once.
void SettledGeodesicDistance(const F3DTModel<unsigned char>& I,
                             const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist);

/// Distances without obstacles from any voxel of a W x H x Z raster, as
/// DistanceRaster(seed, Dist, nbIt, "Euclidean") gives them once settled for a raster whose
/// only seed is that voxel.
///
/// Such a distance depends only on the absolute offsets from the seed: the shortest chains
/// are the orderings of one set of face, edge and vertex steps, every other set is longer by
/// far more than rounding can make up, and these orderings stay in the box between the two
/// voxels. The table holds the settled map from the corner voxel, so one transform serves
/// every seed.
class FreeDistanceTable {
public:
    /// Builds the table for a W x H x Z raster.
    void Build(int w, int h, int z);

    /// Distance between voxels (x, y, z) and (sx, sy, sz).
    [[nodiscard]] double At(int x, int y, int z, int sx, int sy, int sz) const {
        const int dx = x > sx ? x - sx : sx - x;
        const int dy = y > sy ? y - sy : sy - y;
        const int dz = z > sz ? z - sz : sz - z;
        return table_(dz, dy, dx);
    }

    /// The whole map from voxel `seed` (a linear index); `Dist` is resized to the raster.
    void Fill(int seed, F3DTModel<double>& Dist) const;

private:
    F3DTModel<double> table_;
};

}  // namespace tort
