// Voxel sizes as image files state them: the ImageJ and OME conventions in a TIFF image
// description, the TIFF resolution tags, and length units in one spelling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/volume.h"

namespace tort {

/// One spelling of a length unit: "um" for micron, microns, µm (either mu), "\u00B5m" and
/// micrometre; "nm", "mm", "cm", "m" and "in" likewise from their long names (inch and
/// inches for "in"). Empty for a pixel or an empty text; any other text is kept as it is
/// (without surrounding blanks).
[[nodiscard]] std::string NormalizedLengthUnit(std::string_view unit);

/// Resolution tags of a TIFF page: pixels per `resolutionUnit` (1 none, 2 inch, 3 centimetre).
struct TiffResolution {
    std::optional<double> x;
    std::optional<double> y;
    int resolutionUnit = 2;  ///< the TIFF default, inch
};

/// Voxel size of a TIFF image from its first page: an OME-XML description gives PhysicalSize
/// X, Y and Z with their units (micrometres when none is given); an ImageJ description gives
/// a length unit and the z spacing, with x and y from the resolution tags; otherwise
/// resolution tags in centimetres give x and y in micrometres. A size that is absent takes
/// x: y when only x is stated, z when only x and y are (or when an OME z is in pixels for a
/// single plane). `source` says which.
///
/// A size that is present is read with the one check of a voxel size (ParseVoxelSizeValue)
/// and its unit must be one of nm, um, mm, cm, m and in: otherwise nothing is stated and
/// `note` names the field and the value as given (VoxelSizeFaultText), e.g. "ImageJ spacing
/// '-2', not a voxel size from 1e-100 to 1e100"; no size ever stands in for one that cannot
/// be read.
///
/// Resolutions that size prints or screens rather than the sample state nothing, and `note`
/// says what the file holds instead: resolution tags in inches or without a unit, the screen
/// defaults of 72 and 96 dots per inch also when written per centimetre (28.3465 and
/// 37.7953, or the whole pixels per metre 2835 and 3780, within 2e-4), and an ImageJ
/// calibration in inches, which ImageJ derives from such tags.
[[nodiscard]] VoxelSize TiffVoxelSize(std::string_view description,
                                      const TiffResolution& resolution);

/// `size` when it is not stated or each of x, y and z is a voxel size (IsVoxelSizeValue), as
/// sizes brought from one unit to another may not be; otherwise not stated, with a note
/// naming the axis and the size the file holds.
[[nodiscard]] VoxelSize BoundedVoxelSize(VoxelSize size);

/// The ImageJ description of a stack of `slices` slices that states `size` (which must be
/// stated): its unit and z spacing; x and y go in the resolution tags.
[[nodiscard]] std::string ImageJDescription(const VoxelSize& size, int slices);

}  // namespace tort
