// Deterministic synthetic porous volumes for tests, benchmarks, examples and the fda tool.
#pragma once

#include <cstdint>

#include "containers/raster.h"

namespace tort {

/// Settings of a Boolean model of overlapping spheres (discs when depth is 1).
struct SphereModel {
    int w = 64;
    int h = 64;
    int z = 64;
    double porosity = 0.4;  ///< expected fraction of pore voxels, in (0, 1]
    double radius = 4.0;    ///< sphere radius in voxels
    std::uint64_t seed = 1;
};

/// Fills `out` (resized to w x h x z) with a Boolean model: voxels covered by a sphere are
/// solid (0), the rest is pore (255). Sphere centres fall uniformly in the box grown by one
/// radius on every side, and their number is chosen so that the expected pore fraction is
/// `porosity`. The same settings give the same bytes on every machine.
void MakeBooleanSpheres(const SphereModel& model, F3DTModel<unsigned char>& out);

/// Small deterministic generator (splitmix64) used for synthetic data.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t v = (state_ += 0x9E3779B97F4A7C15ULL);
        v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ULL;
        v = (v ^ (v >> 27)) * 0x94D049BB133111EBULL;
        return v ^ (v >> 31);
    }
    /// Uniform double in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    /// Uniform integer in [0, n), n > 0.
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }

private:
    std::uint64_t state_;
};

}  // namespace tort
