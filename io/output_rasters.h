// The raster files a run leaves for the host: per-point maps, the preview slice and the
// final map of mean tortuosities. Each appears under its name only when complete.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "containers/axis.h"
#include "containers/raster.h"
#include "io/output_file.h"

namespace tort {

/// The three kinds of per-point raster file, named by their suffix.
enum class PerPointKind { TorMap, Paths, TorMapPaths };

/// `fileDirSave` + `fileName` + suffix + `pointNumber` + ".fda", joined without separators.
[[nodiscard]] std::string PerPointFileName(PerPointKind kind, int pointNumber,
                                           const std::string& fileDirSave,
                                           const std::string& fileName);

/// Writes a per-point raster unless its name is taken: an existing regular file is kept
/// (status Kept, nothing written), anything else at the name is refused. A planar run writes
/// the slice z = 0 as a 2D raster. Prints nothing.
template <typename T>
[[nodiscard]] OutputResult WritePerPointRaster(PerPointKind kind, int pointNumber,
                                               const std::string& fileDirSave,
                                               const std::string& fileName, bool isPlanar,
                                               const F3DTModel<T>& raster);

/// The axis across the preview plane of the setting Axe3D: 0 z, 1 y, 2 x; nothing for any
/// other value.
[[nodiscard]] std::optional<Axis> PreviewAxis(int axe3D);

/// The preview slice of `current` across `axis` at `plane`, coded with the phase volume:
/// 0.98 outside the phase, 0.99 on phase voxels the point did not reach, the tortuosity
/// elsewhere. Across z it is the plane z = plane (W wide, H high), across y the plane y = plane
/// (Z wide, W high), across x the plane x = plane (H wide, Z high); without an axis, a 1x1
/// slice holding 0. A plane outside the raster is clamped to the nearest slice.
[[nodiscard]] F2DTModel<double> PreviewSlice(const F3DTModel<double>& current,
                                             const F3DTModel<unsigned char>& phase, int plane,
                                             std::optional<Axis> axis);

/// The current map's value at voxel (x, y, z) of linear index v.
using VoxelValue = std::function<double(int v, int x, int y, int z)>;

/// The same slice with the current map given by its value at each voxel, so that the map need
/// not be held whole; `phase` gives the dimensions.
[[nodiscard]] F2DTModel<double> PreviewSlice(const VoxelValue& current,
                                             const F3DTModel<unsigned char>& phase, int plane,
                                             std::optional<Axis> axis);

/// Writes the preview slice to `outPrev`, replacing the previous slice once the new one is
/// complete. Prints nothing.
[[nodiscard]] OutputResult WritePreviewSlice(const F3DTModel<double>& current,
                                             const F3DTModel<unsigned char>& phase, int plane,
                                             std::optional<Axis> axis, const std::string& outPrev);
[[nodiscard]] OutputResult WritePreviewSlice(const VoxelValue& current,
                                             const F3DTModel<unsigned char>& phase, int plane,
                                             std::optional<Axis> axis, const std::string& outPrev);
/// Writes `slice`, made by PreviewSlice, to `outPrev` as WritePreviewSlice does. Prints nothing.
[[nodiscard]] OutputResult WritePreviewSlice(const F2DTModel<double>& slice,
                                             const std::string& outPrev);

/// Writes the mean tortuosity map to `out` (2D for a planar run), replacing the previous map
/// once the new one is complete. Prints nothing.
[[nodiscard]] OutputResult WriteFinalMap(const F3DTModel<double>& mean, bool isPlanar,
                                         const std::string& out);

}  // namespace tort
