// Images as the commands read them: any supported format, with the voxel size it states.
#pragma once

#include <optional>
#include <string>

#include "containers/voxel_spacing.h"
#include "io/image_file.h"
#include "io/volume.h"

namespace tort {

/// An image read by a command.
struct CommandImage {
    Volume volume;
    ImageInfo info;
};

/// Reads the image at `path` in any supported format. False with `error` set to the reason,
/// in a few words without the file name.
[[nodiscard]] bool ReadCommandImage(const std::string& path, CommandImage& image,
                                    std::string& error);

/// The voxel size a command measures with: --spacing when given (its unit unknown), else the
/// size the image states (with its unit, when it names one), else unit voxels.
struct MeasureSpacing {
    std::optional<VoxelSpacing> spacing;  ///< nothing: unit voxels
    std::optional<std::string> unit;      ///< "voxel" for unit voxels; nothing when unknown
};
[[nodiscard]] MeasureSpacing ChooseSpacing(const std::optional<VoxelSpacing>& given,
                                           const VoxelSize& stated);

}  // namespace tort
