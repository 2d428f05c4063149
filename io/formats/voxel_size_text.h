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
/// resolution tags in centimetres give x and y in micrometres. A size that is stated for x
/// alone is used for y and z too, and one for x and y alone for z. `source` says which.
///
/// Resolutions that size prints or screens rather than the sample state nothing, and `note`
/// says what the file holds instead: resolution tags in inches or without a unit, the screen
/// defaults of 72 and 96 dots per inch also when written per centimetre (28.3465 and
/// 37.7953, or the whole pixels per metre 2835 and 3780, within 2e-4), and an ImageJ
/// calibration in inches, which ImageJ derives from such tags.
[[nodiscard]] VoxelSize TiffVoxelSize(std::string_view description,
                                      const TiffResolution& resolution);

/// `size` when it is not stated or each of x, y and z is from 1e-100 to 1e100, the sizes
/// --spacing takes; otherwise not stated, with a note giving the size the file holds.
[[nodiscard]] VoxelSize BoundedVoxelSize(VoxelSize size);

/// The ImageJ description of a stack of `slices` slices that states `size` (which must be
/// stated): its unit and z spacing; x and y go in the resolution tags.
[[nodiscard]] std::string ImageJDescription(const VoxelSize& size, int slices);

}  // namespace tort
