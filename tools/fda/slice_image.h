// Pictures of one slice of a volume: grey levels for unsigned 8-bit samples, a perceptually
// uniform colour map (viridis) for the values of every other type, with marks in colours of
// their own for samples that are not values (no value, outside the phase, not reached, paths),
// written as PNG through libpng.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/axis.h"
#include "io/volume.h"

namespace tort {

/// What a pixel of a colour picture shows: a value on the colour map, or one of the marks that
/// never take a colour of the map.
enum class PixelKind : unsigned char { Value, NoValue, OutsidePhase, NotReached, Path };

/// How the samples of a colour picture are read.
enum class SliceCoding {
    Map,      ///< zero and not-a-number samples have no value; every other sample is a value
    Preview,  ///< a run's preview slice: 0.98 outside the phase, 0.99 on phase voxels not reached
    Paths,    ///< a map with paths drawn over it at one value (`pathValue`), larger than the map's
};

/// The marks a picture of `coding` may show, in the order of its legend; `hasPhase` when the
/// phase tells the voxels outside it from the phase voxels without a value.
[[nodiscard]] std::vector<PixelKind> LegendKinds(SliceCoding coding, bool hasPhase);

/// The colour of a mark; none of them is a colour of the viridis map (greys and a red).
[[nodiscard]] std::array<unsigned char, 3> MarkColour(PixelKind kind);

/// The words of a mark in a legend, e.g. "outside the phase".
[[nodiscard]] std::string_view MarkName(PixelKind kind);

/// An 8-bit picture, grey (one byte per pixel) or RGB (three), rows top to bottom.
struct SliceImage {
    int w = 0;
    int h = 0;
    bool isColour = false;
    std::vector<unsigned char> pixels;
    /// Colour pictures: the values drawn at the two ends of the colour map; `hasRange` is
    /// false when the slice holds no value to draw.
    bool hasRange = false;
    double low = 0.0;
    double high = 0.0;
    /// Colour pictures: how many pixels show each PixelKind, indexed by the kind.
    std::array<std::int64_t, 5> kindCounts{};
};

/// Colour of pixels without a value (zero or not a number) in colour pictures.
inline constexpr std::array<unsigned char, 3> kNoValueColour = {128, 128, 128};

/// How to read and colour the samples of a slice.
struct SliceRules {
    SliceCoding coding = SliceCoding::Map;
    /// Paths: the value of the path voxels (see LargestValue).
    double pathValue = 0.0;
    /// Ends of the colour map; by default the smallest and largest values of the slice.
    std::optional<double> low;
    std::optional<double> high;
    /// Optional, of the volume's size: 255 on the phase. Voxels outside it are OutsidePhase,
    /// phase voxels without a value NotReached.
    const F3DTModel<unsigned char>* phase = nullptr;
    /// With `phase`: a zero on the phase voxels of the first slice along this axis is a value
    /// (a distance from that face, 0 on the face itself).
    std::optional<Axis> inlet;
};

/// The phase of a tortuosity input as the run reads it (the low 8 bits of each sample; with 2
/// intensities every nonzero voxel, with 3 or 4 every value but 0 and 255): 255 on the phase,
/// 0 elsewhere. False, with `error` set, for an input the run refuses (a sample type other
/// than u8 and i32, or not 2 to 4 intensities).
[[nodiscard]] bool PhaseOfInput(const Volume& input, F3DTModel<unsigned char>& phase,
                                std::string& error);

/// The phase of an input chosen by value, as --phase V or LO:HI chose it for the run: 255 on
/// the voxels whose value lies from range[0] to range[1], 0 elsewhere, for any sample type.
/// False, with `error` set, when no voxel lies in the range.
[[nodiscard]] bool PhaseOfInputValues(const Volume& input, const std::array<double, 2>& range,
                                      F3DTModel<unsigned char>& phase, std::string& error);

/// The largest finite sample of `volume`, 0 when it holds none: the value at which a map with
/// paths marks them (ten times the map's largest value).
[[nodiscard]] double LargestValue(const Volume& volume);

/// Viridis colour at position t in [0, 1] (clamped), from a published polynomial fit of
/// the colour map.
[[nodiscard]] std::array<unsigned char, 3> ViridisColour(double t);

/// Number of planes along `axis`: Z for z, H for y, W for x.
[[nodiscard]] int PlaneCount(const Volume& volume, Axis axis);

/// Draws plane `plane` (0 <= plane < PlaneCount) across `axis`. Axis z gives a W x H
/// picture with y down the rows; axis y a W x Z picture (x along the rows, z down); axis x an
/// H x Z picture (y along the rows, z down). u8 samples are grey levels as stored; other types
/// go through the colour map from `rules.low` to `rules.high`, which default to the smallest and
/// largest values of the slice; the samples that `rules.coding` reads as marks get their
/// MarkColour and take no part in the range.
[[nodiscard]] SliceImage RenderSlice(const Volume& volume, Axis axis, int plane,
                                     const SliceRules& rules);

/// Writes `image` as PNG; false with `error` set on failure.
[[nodiscard]] bool WritePng(const SliceImage& image, const std::string& path, std::string& error);

}  // namespace tort
