// Images as the commands read them: any supported format, with the voxel size it states.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

/// Where the voxel size a command measures with comes from.
enum class SpacingSource {
    File,    ///< the image's calibration
    Option,  ///< --spacing
    None,    ///< neither: unit voxels
};

/// Where a command's voxel size comes from, as its outputs say it.
struct SpacingOrigin {
    SpacingSource source = SpacingSource::None;
    /// With SpacingSource::File, the kind of calibration, e.g. "ImageJ calibration".
    std::string calibration;
    /// What the image holds that was not taken as its voxel size (VoxelSize::note), whatever
    /// the source; empty when it holds nothing of the kind.
    std::string note;
};

/// The voxel size a command measures with: --spacing when given (its unit unknown), else the
/// size the image states (with its unit, when it names one), else unit voxels.
struct MeasureSpacing {
    std::optional<VoxelSpacing> spacing;  ///< nothing: unit voxels
    std::optional<std::string> unit;      ///< "voxel" for unit voxels; nothing when unknown
    SpacingOrigin origin;
};
[[nodiscard]] MeasureSpacing ChooseSpacing(const std::optional<VoxelSpacing>& given,
                                           const VoxelSize& stated);

/// The value of "voxel_size_source" in the JSON outputs: "file calibration", "--spacing" or
/// "none".
[[nodiscard]] std::string_view SpacingSourceName(SpacingSource source);

/// The source in a summary for people: "from the file's ImageJ calibration", "from
/// --spacing" or "no voxel size stated".
[[nodiscard]] std::string SpacingOriginWords(const SpacingOrigin& origin);

/// For an image left in voxels that holds a size of another kind, the line "Voxel size: none
/// (the file holds NOTE); distances in voxels; give the voxel size with --spacing
/// SX,SY,SZ\n"; empty otherwise.
[[nodiscard]] std::string UnusedSizeLine(const SpacingOrigin& origin);

/// The JSON members "voxel_size_source" (SpacingSourceName) and "voxel_size_note" (the note,
/// or null when there is none), each on a line of its own indented by two blanks and ended
/// by ",\n".
[[nodiscard]] std::string SpacingOriginJson(const SpacingOrigin& origin);

}  // namespace tort
