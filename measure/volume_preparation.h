// The volume a measurement runs on, prepared from the byte samples of a segmented input: the
// intensity checks, the phase and mask mapping of the phase rule (CheckAndMapVolume), the
// bounding box of the phase and the crop to it (measure/bounds.h), and the centre of mass of
// the phase (measure/center_of_mass.h). Nothing is printed: the outcome comes back for the
// caller to word.
#pragma once

#include <functional>

#include "containers/raster.h"
#include "measure/bounds.h"

namespace tort {

/// Largest input accepted, in voxels: 1000^3.
inline constexpr long long kMaxVoxelCount = 1000LL * 1000LL * 1000LL;

/// True when w*h*z exceeds kMaxVoxelCount. The product is formed without overflow for any
/// non-negative dimensions.
[[nodiscard]] bool ExceedsVoxelLimit(int w, int h, int z);

/// Why an input cannot be measured, in the order of the checks; Ready when it can.
enum class VolumeCheck {
    Ready,
    ZeroDimension,       ///< a dimension is 0
    TooManyIntensities,  ///< more than kMaxIntensities distinct values
    OneIntensity,        ///< fewer than 2 distinct values
    TooBig,              ///< more voxels than kMaxVoxelCount
    LabelImage,          ///< a label image (IsLabelImage), refused by LabelImages::Refused
};

/// The checks of an input known only by its number of distinct values and whether it exceeds
/// the voxel limit (the dimension check does not apply).
[[nodiscard]] VolumeCheck CheckIntensities(int intensities, bool tooBig);

/// Whether kMaxVoxelCount bounds the volume.
enum class VoxelLimit { Applies, Lifted };

/// Whether a label image (3 or 4 values, none 255: its phase would be its whole mask) is
/// measured by the phase rule, as a host run does, or refused for the caller to ask which
/// value is the phase.
enum class LabelImages { Measured, Refused };

/// Whether the prepared volume is cut to the bounding box of the phase.
enum class VolumeCrop { ToPhase, None };

/// What PrepareVolume found.
struct PreparedVolume {
    VolumeCheck check = VolumeCheck::Ready;
    int intensities = 0;  ///< distinct values of the input
    bool hasMask = false;
    F3DTModel<unsigned char> mask;  ///< 255 inside the mask; 1x1x1 holding 0 without mask
    VoxelBox box{};                 ///< bounding box of the phase in the input
    double cx = 0.0;                ///< centre of mass of the phase, prepared-volume coordinates
    double cy = 0.0;
    double cz = 0.0;
};

/// The first piece of PrepareVolume: checks `volume`, the byte samples of an input, in the
/// order of VolumeCheck (the size against kMaxVoxelCount only when `limit` applies), then, when
/// they pass, maps it in place to 255 on the phase and 0 elsewhere and, for 3 or 4 values,
/// makes the mask (the phase rule of measure/phase_rule.h). With LabelImages::Refused a label
/// image fails with VolumeCheck::LabelImage after the other checks. Sets `check`, `intensities`,
/// `hasMask` and `mask`; the box and the centre are left unset. When a check fails, `volume`
/// is left as it was. Allocation failures propagate as std::bad_alloc.
[[nodiscard]] PreparedVolume CheckAndMapVolume(F3DTModel<unsigned char>& volume, VoxelLimit limit,
                                               LabelImages labels = LabelImages::Measured);

/// Prepares `volume`, the byte samples of an input, in place: CheckAndMapVolume with the voxel
/// limit and `labels`; when the checks pass, `mapped` (when given) is called, then the box of the
/// phase is found (PhaseBounds), with VolumeCrop::ToPhase `volume` and then the mask are cut to it
/// (CutToBox) and the centre of mass of the phase is taken (CenterOfMass). When a check fails,
/// `volume` is left as it was and only `check` and `intensities` are set. Allocation failures
/// propagate as std::bad_alloc.
[[nodiscard]] PreparedVolume PrepareVolume(F3DTModel<unsigned char>& volume, VolumeCrop crop,
                                           const std::function<void()>& mapped = {},
                                           LabelImages labels = LabelImages::Measured);

}  // namespace tort
