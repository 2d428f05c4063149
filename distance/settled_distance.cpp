#include "distance/settled_distance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tort {
namespace {

constexpr double kUnreached = std::numeric_limits<double>::max();

struct Neighbour {
    int dx;
    int dy;
    int dz;
    double weight;
};

// The 26 neighbours with the weights of the "Euclidean" choice, computed as the transform
// computes them.
std::array<Neighbour, 26> Neighbours() {
    const double edge = std::sqrt(2.0);
    const double vertex = std::sqrt(3.0);
    std::array<Neighbour, 26> out{};
    int k = 0;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int axes = (dx != 0) + (dy != 0) + (dz != 0);
                if (axes == 0) {
                    continue;
                }
                out[static_cast<std::size_t>(k++)] = {dx, dy, dz,
                                                      axes == 1   ? 1.0
                                                      : axes == 2 ? edge
                                                                  : vertex};
            }
        }
    }
    return out;
}

struct Entry {
    int voxel;
    double value;
};

// Bucket of a distance: its integer part. A step of weight w >= 1 from a value in bucket k
// lands in bucket k + 1 or k + 2 (w < 2), so three buckets in a ring hold every pending voxel.
constexpr int kRing = 3;
std::size_t BucketOf(double value) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(value) % kRing);
}

}  // namespace

void SettledGeodesicDistance(const F3DTModel<unsigned char>& I,
                             const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist) {
    const int w = Start.W;
    const int h = Start.H;
    const int d = Start.Z;
    if (Dist.W != w || Dist.H != h || Dist.Z != d) {
        Resize(Dist, w, h, d);  // an array of the right size is reused: every sample is written
    }
    const int count = Dist.Size();
    const std::array<Neighbour, 26> neighbours = Neighbours();
    std::array<int, 26> step{};
    for (std::size_t k = 0; k < neighbours.size(); ++k) {
        step[k] = (neighbours[k].dz * h + neighbours[k].dy) * w + neighbours[k].dx;
    }

    std::array<std::vector<Entry>, kRing> ring;
    for (int v = 0; v < count; ++v) {
        if (Start(v) != 0) {
            Dist(v) = 0.0;
            ring[0].push_back({v, 0.0});
        } else {
            Dist(v) = kUnreached;
        }
    }

    // Within one bucket no voxel can lower another (every step adds at least 1), so when a
    // bucket comes up its values are final and the order in which it is expanded is free.
    std::vector<Entry> current;
    std::size_t pending = ring[0].size();
    for (std::uint64_t bucket = 0; pending > 0; ++bucket) {
        current.swap(ring[bucket % kRing]);
        pending -= current.size();
        for (const Entry& e : current) {
            const int v = e.voxel;
            if (Dist(v) != e.value) {
                continue;  // lowered after it was queued; its newer entry is expanded
            }
            const int z = v / (w * h);
            const int rest = v - z * w * h;
            const int y = rest / w;
            const int x = rest - y * w;
            const bool interior = x > 0 && x < w - 1 && y > 0 && y < h - 1 && z > 0 && z < d - 1;
            for (std::size_t k = 0; k < neighbours.size(); ++k) {
                const Neighbour& n = neighbours[k];
                if (!interior) {
                    const int nx = x + n.dx;
                    const int ny = y + n.dy;
                    const int nz = z + n.dz;
                    if (nx < 0 || nx >= w || ny < 0 || ny >= h || nz < 0 || nz >= d) {
                        continue;
                    }
                }
                const int q = v + step[k];
                if (I(q) == 0) {
                    continue;
                }
                const double candidate = e.value + n.weight;
                if (candidate < Dist(q)) {
                    Dist(q) = candidate;
                    ring[BucketOf(candidate)].push_back({q, candidate});
                    ++pending;
                }
            }
        }
        current.clear();
    }

    for (double& value : Dist) {
        if (value == kUnreached) {
            value = 0.0;
        }
    }
}

void FreeDistanceTable::Build(int w, int h, int z) {
    // The shortest chains from the corner only step forward, so one scan in storage order that
    // takes the smallest sum over the seven backward neighbours settles every entry.
    const double weight[4] = {0.0, 1.0, std::sqrt(2.0), std::sqrt(3.0)};
    Resize(table_, w, h, z);
    for (int zz = 0; zz < z; ++zz) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double best = x == 0 && y == 0 && zz == 0 ? 0.0 : kUnreached;
                for (int c = 0; c <= std::min(1, zz); ++c) {
                    for (int b = 0; b <= std::min(1, y); ++b) {
                        for (int a = 0; a <= std::min(1, x); ++a) {
                            if (a + b + c == 0) {
                                continue;
                            }
                            const double candidate =
                                table_(zz - c, y - b, x - a) + weight[a + b + c];
                            if (candidate < best) {
                                best = candidate;
                            }
                        }
                    }
                }
                table_(zz, y, x) = best;
            }
        }
    }
}

void FreeDistanceTable::Fill(int seed, F3DTModel<double>& Dist) const {
    const int w = table_.W;
    const int h = table_.H;
    const int d = table_.Z;
    Resize(Dist, w, h, d);
    int sx = 0;
    int sy = 0;
    int sz = 0;
    XYZfromU(seed, w, h, sx, sy, sz);
    int v = 0;
    for (int z = 0; z < d; ++z) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                Dist(v++) = At(x, y, z, sx, sy, sz);
            }
        }
    }
}

}  // namespace tort
