#include "distance/projection.h"

#include <cstddef>
#include <vector>

#include "distance/chamfer.h"

namespace tort {
namespace {

// Chamfer weights, iteration cap and the farthest distance searched, in units of those
// weights (29 per face step).
constexpr const char* kProjectionWeights = "294150";
constexpr int kProjectionIterationCap = 10;
constexpr int kProjectionReach = 10000;

}  // namespace

void ProjectOntoPhase(const F3DTModel<unsigned char>& phase, F3DTModel<int>& labels, int n,
                      std::ostream& console) {
    // Every label sits on one voxel (a particle voxel or a rounded centre), or on none once a
    // later centre took its voxel; the position table finds it without a scan per point.
    const int count = labels.Size();
    std::vector<int> where(static_cast<std::size_t>(n) + 1, -1);
    for (int u = 0; u < count; ++u) {
        if (labels(u) != 0) {
            where[static_cast<std::size_t>(labels(u))] = u;
        }
    }
    F3DTModel<unsigned char> seed;
    Resize(seed, labels.W, labels.H, labels.Z);
    Fill(seed, 0);
    F3DTModel<int> dist;
    for (int i = 1; i <= n; ++i) {
        const int u = where[static_cast<std::size_t>(i)];
        // A label that no voxel holds any more stays lost: projecting it would seed nothing,
        // read 0 everywhere and put a point that no particle gave on the first phase voxel.
        // The count check reports it instead.
        if (u < 0 || labels(u) != i || phase(u) != 0) {
            continue;
        }
        labels(u) = 0;
        seed(u) = 255;
        (void)DistanceRaster(seed, dist, kProjectionIterationCap, kProjectionWeights, console);
        seed(u) = 0;
        int nearest = kProjectionReach;
        for (int v = 0; v < count; ++v) {
            if (phase(v) != 0 && dist(v) < nearest) {
                nearest = dist(v);
            }
        }
        for (int v = 0; v < count; ++v) {
            if (phase(v) != 0 && dist(v) == nearest) {
                labels(v) = i;
                break;
            }
        }
    }
}

}  // namespace tort
