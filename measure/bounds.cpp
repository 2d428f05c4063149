#include "measure/bounds.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tort {
namespace {

// The rows are searched from each end eight samples at a time: a row of a dense phase is
// settled by its first and last few samples, an empty row at a word per step.
template <PhaseSamples kSamples>
bool IsPhase(unsigned char v) {
    return kSamples == PhaseSamples::Nonzero ? v != 0 : v == 255;
}

template <PhaseSamples kSamples>
bool HoldsPhase(const unsigned char* eight) {
    std::uint64_t word = 0;
    std::memcpy(&word, eight, sizeof word);
    if constexpr (kSamples == PhaseSamples::Nonzero) {
        return word != 0;
    } else {
        // A byte of 255 is a zero byte of the complement.
        const std::uint64_t inverse = ~word;
        return ((inverse - 0x0101010101010101ULL) & ~inverse & 0x8080808080808080ULL) != 0;
    }
}

// Index of the first phase sample of row[0, n), or n when there is none.
template <PhaseSamples kSamples>
int FirstPhase(const unsigned char* row, int n) {
    int x = 0;
    while (x + 8 <= n && !HoldsPhase<kSamples>(row + x)) {
        x += 8;
    }
    while (x < n && !IsPhase<kSamples>(row[x])) {
        ++x;
    }
    return x;
}

// Index of the last phase sample of row[0, n), which holds one.
template <PhaseSamples kSamples>
int LastPhase(const unsigned char* row, int n) {
    int end = n;
    while (end >= 8 && !HoldsPhase<kSamples>(row + end - 8)) {
        end -= 8;
    }
    int x = end - 1;
    while (!IsPhase<kSamples>(row[x])) {
        --x;
    }
    return x;
}

template <PhaseSamples kSamples>
VoxelBox BoundsOf(const F3DTModel<unsigned char>& phase) {
    VoxelBox box{phase.W, phase.H, phase.Z, -1, -1, -1};
    for (int z = 0; z < phase.Z; ++z) {
        for (int y = 0; y < phase.H; ++y) {
            const unsigned char* row = &phase(z, y, 0);
            const int first = FirstPhase<kSamples>(row, phase.W);
            if (first == phase.W) {
                continue;
            }
            box.minX = std::min(box.minX, first);
            box.maxX = std::max(box.maxX, LastPhase<kSamples>(row, phase.W));
            box.minY = std::min(box.minY, y);
            box.maxY = std::max(box.maxY, y);
            box.minZ = std::min(box.minZ, z);
            box.maxZ = std::max(box.maxZ, z);
        }
    }
    return box;
}

}  // namespace

VoxelBox PhaseBounds(const F3DTModel<unsigned char>& phase, PhaseSamples samples) {
    if (samples == PhaseSamples::Nonzero) {
        return BoundsOf<PhaseSamples::Nonzero>(phase);
    }
    return BoundsOf<PhaseSamples::Mapped>(phase);
}

bool IsWholeRaster(const VoxelBox& box, const F3DTModel<unsigned char>& raster) {
    return box.minX == 0 && box.minY == 0 && box.minZ == 0 && box.W() == raster.W &&
           box.H() == raster.H && box.Z() == raster.Z;
}

void CopyBox(const F3DTModel<unsigned char>& from, const VoxelBox& box,
             F3DTModel<unsigned char>& to) {
    const int w = box.W();
    const int h = box.H();
    const int z = box.Z();
    Resize(to, w, h, z);
    for (int cz = 0; cz < z; ++cz) {
        for (int cy = 0; cy < h; ++cy) {
            std::copy_n(&from(cz + box.minZ, cy + box.minY, box.minX), w, &to(cz, cy, 0));
        }
    }
}

void CutToBox(F3DTModel<unsigned char>& raster, int minX, int minY, int minZ, int w, int h, int z) {
    const VoxelBox box{minX, minY, minZ, minX + w - 1, minY + h - 1, minZ + z - 1};
    if (IsWholeRaster(box, raster)) {
        return;  // no copy, no second volume in memory
    }
    F3DTModel<unsigned char> cut;
    CopyBox(raster, box, cut);
    raster = std::move(cut);
}

}  // namespace tort
