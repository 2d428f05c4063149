// Size of a voxel along each axis, as the distance engines and the measures take it.
#pragma once

namespace tort {

/// Size of a voxel along x, y and z. A step between 26-neighbours weighs the Euclidean length
/// of its displacement; 1, 1, 1 gives the weights 1, sqrt 2 and sqrt 3 of the chamfer scans.
struct VoxelSpacing {
    double x = 1.0;
    double y = 1.0;
    double z = 1.0;
};

}  // namespace tort
