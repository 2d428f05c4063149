#include "distance/path_map.h"

namespace tort {

template <typename T>
void DrawPath3D(F3DTModel<T>& target, T value, const F3DTModel<double>& Map3D,
                const F3DTModel<unsigned char>& M, int startPoint) {
    const int w = Map3D.W;
    const int h = Map3D.H;
    const int d = Map3D.Z;
    // The start voxel is marked even when it lies outside `M`; only the moves must stay in it.
    target(startPoint) = value;

    int z = startPoint / (w * h);
    const int rest = startPoint - z * w * h;
    int y = rest / w;
    int x = rest - y * w;

    while (true) {
        // Among the walkable voxels of the 3x3x3 block, keep the first one in the order x,
        // then y, then z (outermost first) whose value is strictly below the best so far; the
        // current voxel itself can therefore never displace a lower neighbour, and a tie with
        // the current value does not move the walk. A comparison with NaN is not "below".
        int bestX = x;
        int bestY = y;
        int bestZ = z;
        double bestValue = Map3D(z, y, x);
        for (int nx = x - 1; nx <= x + 1; ++nx) {
            for (int ny = y - 1; ny <= y + 1; ++ny) {
                for (int nz = z - 1; nz <= z + 1; ++nz) {
                    const bool inside = nx >= 0 && nx < w && ny >= 0 && ny < h && nz >= 0 && nz < d;
                    if (!inside || M(nz, ny, nx) == 0) {
                        continue;
                    }
                    if (Map3D(nz, ny, nx) < bestValue) {
                        bestX = nx;
                        bestY = ny;
                        bestZ = nz;
                        bestValue = Map3D(nz, ny, nx);
                    }
                }
            }
        }
        // Every move goes strictly down, so the walk visits no voxel twice and ends.
        if (bestX == x && bestY == y && bestZ == z) {
            return;
        }
        x = bestX;
        y = bestY;
        z = bestZ;
        target(z, y, x) = value;
    }
}

template void DrawPath3D(F3DTModel<unsigned char>&, unsigned char, const F3DTModel<double>&,
                         const F3DTModel<unsigned char>&, int);
template void DrawPath3D(F3DTModel<double>&, double, const F3DTModel<double>&,
                         const F3DTModel<unsigned char>&, int);

}  // namespace tort
