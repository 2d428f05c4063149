// Voxel spacing as people and parameter files write it: "SX,SY,SZ".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "containers/voxel_spacing.h"

namespace tort {

/// Three decimal numbers separated by commas, each from 1e-100 to 1e100, blanks allowed
/// around each ("1,1,2.5", "0.5, 0.5, 1e-3"). The decimal separator is always ".", whatever the
/// locale. No result for any other text.
[[nodiscard]] std::optional<VoxelSpacing> ParseSpacing(std::string_view text);

}  // namespace tort
