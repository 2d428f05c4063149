// Which intensities of a segmented input are the phase under study, which lie inside the
// mask and which outside it.
//
// An input holds 2 to 4 distinct intensities. With 2 the phase is every nonzero voxel and
// there is no mask. With 3 or 4 the input carries a mask: 0 lies outside it, 255 inside it
// but not in the phase, and every other value is the phase.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "containers/raster.h"

namespace tort {

/// Number of distinct intensities an input may hold at most.
inline constexpr int kMaxIntensities = 4;

/// Entries of an intensity census: one per unsigned char value.
inline constexpr int kCensusSize = 256;

/// True when an input of `intensities` distinct values carries a mask (3 or more).
[[nodiscard]] constexpr bool IsMaskInput(int intensities) { return intensities >= 3; }

/// True when the intensity `v` is the phase in an input with (`maskInput`) or without a mask.
[[nodiscard]] constexpr bool IsPhaseIntensity(unsigned char v, bool maskInput) {
    return v != 0 && (!maskInput || v != 255);
}

/// True when the intensity `v` lies inside the mask of a mask input.
[[nodiscard]] constexpr bool IsInsideMask(unsigned char v) { return v != 0; }

/// Clears `census` (resized to kCensusSize entries when it has another size), sets entry v to
/// 1 for every sample value v of `raster` and returns the number of entries set.
int TakeCensus(const F3DTModel<unsigned char>& raster, FDTModel<unsigned char>& census);

/// The voxels whose value lies from `low` to `high`, both included (equal for a single
/// value): a phase chosen by value rather than by the rule above.
struct PhaseRange {
    double low = 0.0;
    double high = 0.0;

    [[nodiscard]] bool IsValue() const { return low == high; }
    [[nodiscard]] bool Holds(double v) const { return v >= low && v <= high; }
};

/// The voxels of `image` in `range` as 255, the others as 0, at the image's size. False when
/// no voxel lies in it.
template <typename T>
[[nodiscard]] bool SelectPhase(const F3DTModel<T>& image, const PhaseRange& range,
                               F3DTModel<unsigned char>& out);

/// True when an input of `intensities` distinct values, `census` as TakeCensus makes it, is a
/// label image: a mask input without 255, whose phase would be every nonzero voxel, the whole
/// of its mask.
[[nodiscard]] bool IsLabelImage(const FDTModel<unsigned char>& census, int intensities);

/// The values present in `raster` with their voxel counts, in increasing value order.
[[nodiscard]] std::vector<std::pair<int, std::int64_t>> IntensityCounts(
    const F3DTModel<unsigned char>& raster);

/// Maps the intensities of `phase` in place to 255 on the phase and 0 elsewhere. For a mask
/// input `mask` becomes the raster's size with 255 inside the mask and 0 outside; otherwise
/// it becomes the default 1x1x1 raster holding 0.
void MapPhaseAndMask(F3DTModel<unsigned char>& phase, F3DTModel<unsigned char>& mask,
                     bool maskInput);

}  // namespace tort
