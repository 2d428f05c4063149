// The voxel of a domain nearest to a given voxel in the integer chamfer metric 29, 41, 50.
#pragma once

#include "containers/raster.h"

namespace tort {

/// The voxel that a scan of DistanceRaster(seed, map, cap, "294150") (one seed at `seed`, cap
/// of at least 2 passes) followed by a search of the nonzero voxels of `domain` would pick: the
/// smallest distance m over those voxels, capped at `reach` (only smaller distances lower it),
/// then the first voxel in linear order whose distance is m. -1 when none is that close.
///
/// From one seed the settled map reads 29 p + 12 q + 9 r for the offsets sorted as
/// p >= q >= r, so the search looks at growing cubes around the seed only, up to the first
/// cube that can hold nothing closer: the cost follows the distance, not the volume.
[[nodiscard]] int NearestChamferVoxel(const F3DTModel<unsigned char>& domain, int seed, int reach);

}  // namespace tort
