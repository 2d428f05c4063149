// Forward and backward chamfer scans shared by the integer and real distance transforms.
#pragma once

#include <limits>

#include "containers/raster.h"

namespace tort::detail {

/// Which of the three weights a neighbour step carries.
enum class StepKind { Face, Edge, Vertex };

/// One entry of the forward half mask: the offset of a neighbour that precedes the voxel in
/// forward scan order, and the kind of step from it.
struct HalfMaskEntry {
    int dx;
    int dy;
    int dz;
    StepKind kind;
};

/// Number of entries of each half mask; the two half masks together hold the 26 neighbours.
inline constexpr int kHalfMaskSize = 13;

/// The forward half mask, in the order in which its candidates are compared: the nine
/// voxels of the previous slice, the three of the previous row, the previous voxel of the
/// row. The backward half mask has the same entries in the same order with every offset
/// negated.
inline constexpr HalfMaskEntry kForwardHalfMask[kHalfMaskSize] = {
    {0, 0, -1, StepKind::Face},      //  0
    {-1, 0, -1, StepKind::Edge},     //  1
    {-1, -1, -1, StepKind::Vertex},  //  2
    {0, -1, -1, StepKind::Edge},     //  3
    {+1, -1, -1, StepKind::Vertex},  //  4
    {+1, 0, -1, StepKind::Edge},     //  5
    {+1, +1, -1, StepKind::Vertex},  //  6
    {0, +1, -1, StepKind::Edge},     //  7
    {-1, +1, -1, StepKind::Vertex},  //  8
    {-1, 0, 0, StepKind::Face},      //  9
    {-1, -1, 0, StepKind::Edge},     // 10
    {0, -1, 0, StepKind::Face},      // 11
    {+1, -1, 0, StepKind::Edge},     // 12
};

/// Step weights of a chamfer transform.
template <typename T>
struct ChamferWeights {
    T face;
    T edge;
    T vertex;
};

/// Markers of the distance maps of one sample type.
template <typename T>
struct ChamferMarkers;

template <>
struct ChamferMarkers<int> {
    /// Held by voxels no chain has reached yet: 10000 below the largest int, so that adding
    /// any weight of the tables stays in range.
    static constexpr int kUnreached = std::numeric_limits<int>::max() - 10000;
    /// Candidate of a mask entry whose neighbour lies outside the raster.
    static constexpr int kOutOfVolume = -1;
};

template <>
struct ChamferMarkers<double> {
    /// Held by voxels no chain has reached yet: adding a weight rounds back to the marker
    /// itself, so a candidate from an unreached neighbour never replaces a stored value.
    static constexpr double kUnreached = std::numeric_limits<double>::max();
    static constexpr double kOutOfVolume = -1.0;
};

/// Sets `dist` (already sized like `start`) to 0 on the nonzero voxels of `start` and to
/// the unreached marker elsewhere.
template <typename T>
void InitialiseFromSeeds(const F3DTModel<unsigned char>& start, F3DTModel<T>& dist);

/// Runs passes (a forward scan then a backward scan) over `dist` until a pass lowers no
/// voxel or `nbIt` passes have run; at least one pass runs. Only voxels where `domain` is
/// nonzero are updated; a null `domain` updates every voxel. Returns the pass count.
template <typename T>
[[nodiscard]] int RunChamferPasses(const F3DTModel<unsigned char>* domain, F3DTModel<T>& dist,
                                   const ChamferWeights<T>& weights, int nbIt);

/// Sets every voxel that still holds the unreached marker to 0.
template <typename T>
void ClearUnreached(F3DTModel<T>& dist);

}  // namespace tort::detail
