// Starting points for a tortuosity run: random or gridded voxels of the phase of an input
// raster, written as a point file of "X;Y;Z" lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/volume.h"

namespace tort {

/// The phase of a tortuosity input as the tortuosity tool sees it: u8 samples as they are,
/// i32 samples by their low 8 bits. With 2 distinct values the phase is the nonzero voxels;
/// with 3 or 4 (a mask input) it is the voxels whose value is neither 0 nor 255.
struct PhaseCensus {
    int intensities = 0;              ///< distinct values seen by the tool
    bool isMask = false;              ///< 3 or 4 intensities
    std::array<bool, 256> isPhase{};  ///< per value seen by the tool
    std::int64_t phaseCount = 0;      ///< phase voxels
    bool hasWrappedValues = false;    ///< i32 samples outside 0..255 were folded
    /// A mask input without 255 (IsLabelImage): its phase would be its whole mask.
    bool isLabelImage = false;
    /// The values seen by the tool with their voxel counts, in increasing value order.
    std::vector<std::pair<int, std::int64_t>> valueCounts;
};

/// Takes the census of `volume`. False with `error` set for sample types other than u8 and
/// i32, and for 1 or more than 4 distinct values.
[[nodiscard]] bool FindPhase(const Volume& volume, PhaseCensus& census, std::string& error);

using VoxelPoint = std::array<int, 3>;

/// `count` distinct phase voxels drawn uniformly with SplitMix64 from `seed`, in increasing
/// linear index order. False with `error` set when the phase has fewer voxels.
[[nodiscard]] bool RandomPhasePoints(const Volume& volume, const PhaseCensus& census,
                                     std::int64_t count, std::uint64_t seed,
                                     std::vector<VoxelPoint>& points, std::string& error);

/// The phase voxels of a grid of spacing `step` that starts at step/2 on each axis (at the
/// middle of an axis shorter than that, so a 2D image gets z = 0), in increasing linear index
/// order.
void GridPhasePoints(const Volume& volume, const PhaseCensus& census, int step,
                     std::vector<VoxelPoint>& points);

/// One "X;Y;Z" line per point, each ended by CR LF.
[[nodiscard]] std::string PointFileText(const std::vector<VoxelPoint>& points);

}  // namespace tort
