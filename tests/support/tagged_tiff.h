// TIFF files written tag by tag with libtiff, as other programs write them, for the tests of
// what the readers and the commands take from those tags.
#pragma once

#include <string>

#include "containers/raster.h"
#include "io/formats/voxel_size_text.h"

namespace tort::testing {

/// Writes `samples` at `path`, one uncompressed page per z, with `description` (left out when
/// empty) and the resolution tags of `resolution` (left out when x is not set; y as x when
/// not set) on the first page. False when libtiff fails.
[[nodiscard]] bool WriteTaggedTiff(const std::string& path, const F3DTModel<unsigned char>& samples,
                                   const std::string& description,
                                   const TiffResolution& resolution);

}  // namespace tort::testing
