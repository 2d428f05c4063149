// Numbers as people, command lines and files write them, read the same way everywhere: whole
// texts only, the "C" form whatever the locale. One reader per kind (integers, reals, lists);
// the callers word their own messages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "containers/voxel_spacing.h"

namespace tort {

/// A decimal integer filling `text`: digits with an optional leading '-'; nothing for blanks,
/// a '+' or a value beyond int.
[[nodiscard]] std::optional<int> ParseInt(std::string_view text);

/// An integer as files write it: optional white space, an optional sign, digits and optional
/// white space. Nothing else is accepted; out-of-range values give no result.
[[nodiscard]] std::optional<int> ParseInt32(std::string_view text);

/// A whole number of at least 1 in decimal digits (a thread or point count).
[[nodiscard]] std::optional<int> ParseCount(std::string_view text);

/// A non-negative decimal integer of up to 64 bits filling `text` (a seed).
[[nodiscard]] std::optional<std::uint64_t> ParseUnsigned(std::string_view text);

/// A decimal number filling `text` ("1", "-2.5", "1e-3"; "inf" and "nan" too).
[[nodiscard]] std::optional<double> ParseReal(std::string_view text);

/// A finite decimal number filling `text`.
[[nodiscard]] std::optional<double> ParseFiniteReal(std::string_view text);

/// A closed range of values "LO:HI" (finite numbers, LO <= HI) or a single value "V" (LO = HI
/// = V), as {LO, HI}. No result for any other text.
[[nodiscard]] std::optional<std::array<double, 2>> ParseValueRange(std::string_view text);

/// The one check of a voxel size, wherever it comes from (--spacing, a parameter file,
/// Python, an image file): a number from 1e-100 to 1e100, hence positive, finite and normal.
/// Far beyond these bounds the squares summed for the step weights underflow to 0 or overflow.
[[nodiscard]] bool IsVoxelSizeValue(double value);

/// A voxel size filling `text`, blanks and tabs allowed around it: a decimal number that
/// IsVoxelSizeValue accepts ("0.5", "2.0E-4"). Nothing for any other text: a sign, 0, a
/// negative, "nan", "inf", a size out of the bounds, a denormal such as "1e-320".
[[nodiscard]] std::optional<double> ParseVoxelSizeValue(std::string_view text);

/// The one wording of a value refused as a voxel size, naming where it was read and the text
/// as given: "FIELD 'VALUE', not a voxel size from 1e-100 to 1e100". Image readers make it the
/// reason a file is refused, or the note of an image left in voxels.
[[nodiscard]] std::string VoxelSizeFaultText(std::string_view field, std::string_view value);

/// Voxel spacing "SX,SY,SZ": three decimal numbers separated by commas, each a voxel size
/// (ParseVoxelSizeValue), blanks allowed around each ("1,1,2.5", "0.5, 0.5, 1e-3"). No result
/// for any other text.
[[nodiscard]] std::optional<VoxelSpacing> ParseSpacing(std::string_view text);

/// The one wording of an option value that ParseSpacing refuses: "OPTION 'VALUE' is not
/// three numbers SX,SY,SZ from 1e-100 to 1e100".
[[nodiscard]] std::string SpacingFaultText(std::string_view option, std::string_view value);

/// Whether each size of `spacing` is a voxel size (IsVoxelSizeValue).
[[nodiscard]] bool IsSpacingInBounds(const VoxelSpacing& spacing);

/// "WxHxZ" or "WxH" (z = 0) with positive sizes in digits; 'X' separates as 'x' does.
[[nodiscard]] bool ParseSize(std::string_view text, int& w, int& h, int& z);

}  // namespace tort
