// Chamfer distance transforms by forward and backward raster scans: geodesic (inside a
// domain) and unrestricted, with integer or real weights.
#pragma once

#include <string>

#include "containers/raster.h"

namespace tort {

/// Why a chamfer transform ran no pass; it then leaves `Dist` untouched.
enum class ChamferFailure {
    None,
    UnknownChoice,          ///< not one of the integer weight sets of GeodesicDistanceRaster
    UnknownChoiceNoDomain,  ///< not one of the integer weight sets of DistanceRaster
    UnknownRealChoice,      ///< neither "Euclidean" nor "EuclideanApprox"
    SizesDiffer,            ///< `I` and `Start` differ in size
};

/// The one line (without its newline) that tells a user of `failure`, the weight choice having
/// been `choice`; empty for ChamferFailure::None.
[[nodiscard]] std::string DescribeChamferFailure(ChamferFailure failure, const std::string& choice);

/// Chamfer geodesic distance from the nonzero voxels of `Start` through the nonzero voxels
/// of `I` (26 neighbours), with an integer weight set: "294150", "123", "111", "122", "345",
/// "357", "5711", "579" or "7911". Resizes `Dist` to `Start`; seeds, unreached voxels and
/// voxels outside the domain read 0. Passes run until one changes nothing or `nbIt` passes
/// have run (at least one). Returns the pass count, or 0 when the choice is unknown or the
/// sizes of `I` and `Start` differ (`Dist` untouched). `failure`, when given, receives why.
[[nodiscard]] int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                         const F3DTModel<unsigned char>& Start,
                                         F3DTModel<int>& Dist, int nbIt, const std::string& choice,
                                         ChamferFailure* failure = nullptr);

/// The same with real weights: "Euclidean" (1, sqrt 2, sqrt 3) or "EuclideanApprox" (the
/// "294150" integer transform divided by 29). Returns the pass count, 0 for an unknown choice,
/// -1 when the sizes differ (`Dist` untouched).
[[nodiscard]] int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                         const F3DTModel<unsigned char>& Start,
                                         F3DTModel<double>& Dist, int nbIt,
                                         const std::string& choice,
                                         ChamferFailure* failure = nullptr);

/// Chamfer distance from the nonzero voxels of `Start` with no domain, weights "294150" or
/// "123". Resizes `Dist` to `Start`. Returns the pass count, or 0 for an unknown choice
/// (`Dist` untouched).
[[nodiscard]] int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist,
                                 int nbIt, const std::string& choice,
                                 ChamferFailure* failure = nullptr);

/// The same with real weights, "Euclidean" or "EuclideanApprox".
[[nodiscard]] int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                                 int nbIt, const std::string& choice,
                                 ChamferFailure* failure = nullptr);

}  // namespace tort
