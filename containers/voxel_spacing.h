// Size of a voxel along each axis, as the distance engines and the measures take it.
#pragma once

#include <cmath>

namespace tort {

/// Size of a voxel along x, y and z. A step between 26-neighbours weighs the Euclidean length
/// of its displacement; 1, 1, 1 gives the weights 1, sqrt 2 and sqrt 3 of the chamfer scans.
struct VoxelSpacing {
    double x = 1.0;
    double y = 1.0;
    double z = 1.0;
};

/// Whether every size of `s` is positive and finite, as the distance engines require.
[[nodiscard]] inline bool IsUsableSpacing(const VoxelSpacing& s) {
    return s.x > 0.0 && s.y > 0.0 && s.z > 0.0 && std::isfinite(s.x) && std::isfinite(s.y) &&
           std::isfinite(s.z);
}

}  // namespace tort
