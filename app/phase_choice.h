// Which voxels of an image a command measures: --phase V or LO:HI, --mask IMAGE, or the rule
// of a host run's input raster; and the words that name the phase in every output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/raster.h"
#include "measure/phase_rule.h"

namespace tort {

/// "V" or "LO:HI" (finite numbers, LO <= HI); nothing for any other text.
[[nodiscard]] std::optional<PhaseRange> ParsePhaseRange(std::string_view text);

/// The phase asked for on the command line.
struct PhaseChoice {
    std::optional<PhaseRange> range;  ///< --phase V or LO:HI
    bool hasMask = false;             ///< --mask IMAGE was given
};

/// Codes `image` as a run's input raster, whose intensities say phase and mask as for a host
/// run. Without --phase and --mask the samples are taken as they are (int samples by their
/// low 8 bits, as a run reads int rasters): 2 values make the nonzero voxels the phase, 3 or
/// 4 values a mask input. Otherwise the phase (the voxels in the range, or every nonzero
/// voxel) becomes 1, and with `mask` (nonzero inside, same size) the rest of the mask becomes
/// 255, everything else 0. Returns what is wrong in a few words: a sample that a run cannot
/// take as it is (out of 0..255 or not whole, without --phase), no phase voxel, a mask of
/// another size.
template <typename T>
[[nodiscard]] std::optional<std::string> CodeRunInput(const F3DTModel<T>& image,
                                                      const PhaseChoice& choice,
                                                      const F3DTModel<unsigned char>* mask,
                                                      F3DTModel<unsigned char>& out);

/// "V" as people write it: integers without a fraction.
[[nodiscard]] std::string PhaseValueText(double value);

/// Why no voxel is the phase of `choice`: "no voxel equals V", "no voxel has a value from LO
/// to HI" or "no voxel is nonzero".
[[nodiscard]] std::string NoPhaseVoxelText(const PhaseChoice& choice);

/// The phase in the words of every output: "value V", "values LO to HI", "nonzero voxels"
/// (two values, or a --mask without --phase) or "values other than 0 and 255" (a mask input
/// of three or four values).
[[nodiscard]] std::string PhaseRuleText(const PhaseChoice& choice, bool isMaskInput);

/// Why an image whose values are `counts` (value, voxels; increasing values) is refused
/// without --phase: a label image, whose phase under the host rule would be every labelled
/// voxel, its whole mask. Names the values with their voxel counts and the --phase to write.
[[nodiscard]] std::string LabelImageReason(const std::vector<std::pair<int, std::int64_t>>& counts);

}  // namespace tort
