// Size of a voxel along each axis, as the distance engines and the measures take it.
#pragma once

#include <cmath>
#include <optional>
#include <utility>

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

/// The size of the voxel when it is the same along every axis of a w x h x d raster that has
/// more than one voxel (along x when none has): steps along an axis of one voxel are never
/// taken, so its size does not count. Nothing when the sizes differ.
[[nodiscard]] inline std::optional<double> IsotropicSize(const VoxelSpacing& s, int w, int h,
                                                         int d) {
    std::optional<double> size;
    for (const auto& [voxels, along] : {std::pair{w, s.x}, std::pair{h, s.y}, std::pair{d, s.z}}) {
        if (voxels > 1) {
            if (size && *size != along) {
                return std::nullopt;
            }
            size = along;
        }
    }
    return size.value_or(s.x);
}

}  // namespace tort
