#include "io/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>

namespace tort {
namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimSpacesAndTabs(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A number of type T that fills `text`, as from_chars reads it.
template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    std::from_chars_result result{};
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(text.data(), end, value, std::chars_format::general);
    } else {
        result = std::from_chars(text.data(), end, value);
    }
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The three fields of "A,B,C" split at its commas; nothing for another number of fields.
std::optional<std::array<std::string_view, 3>> ThreeFields(std::string_view text) {
    std::array<std::string_view, 3> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t comma = text.find(',');
        const bool last = i + 1 == fields.size();
        if (last != (comma == std::string_view::npos)) {
            return std::nullopt;
        }
        fields[i] = text.substr(0, comma);
        text = last ? std::string_view() : text.substr(comma + 1);
    }
    return fields;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text) { return ParseWhole<int>(text); }

std::optional<int> ParseInt32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    long long magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > 2147483648LL) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == firstDigit) {
        return std::nullopt;
    }
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<int> ParseCount(std::string_view text) {
    const std::optional<int> value = ParseInt(text);
    if (!value || *value < 1) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    return ParseWhole<std::uint64_t>(text);
}

std::optional<double> ParseReal(std::string_view text) { return ParseWhole<double>(text); }

std::optional<double> ParseFiniteReal(std::string_view text) {
    const std::optional<double> value = ParseReal(text);
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::array<double, 2>> ParseValueRange(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        const std::optional<double> value = ParseFiniteReal(text);
        if (!value) {
            return std::nullopt;
        }
        return std::array<double, 2>{*value, *value};
    }
    const std::optional<double> low = ParseFiniteReal(text.substr(0, colon));
    const std::optional<double> high = ParseFiniteReal(text.substr(colon + 1));
    if (!low || !high || *low > *high) {
        return std::nullopt;
    }
    return std::array<double, 2>{*low, *high};
}

// Squares of voxel sizes are summed for the step weights: far from these bounds they would
// underflow to 0 or overflow. The bounds keep out 0, negatives, NaN, infinities and denormals.
constexpr double kSmallestVoxelSize = 1e-100;
constexpr double kLargestVoxelSize = 1e100;

bool IsVoxelSizeValue(double value) {
    return value >= kSmallestVoxelSize && value <= kLargestVoxelSize;
}

std::optional<double> ParseVoxelSizeValue(std::string_view text) {
    text = TrimSpacesAndTabs(text);
    // from_chars takes no '+'; a '-' is refused by the bounds.
    const std::optional<double> value = ParseReal(text);
    if (!value || !IsVoxelSizeValue(*value)) {
        return std::nullopt;
    }
    return value;
}

std::string VoxelSizeFaultText(std::string_view field, std::string_view value) {
    std::string text(field);
    text += " '";
    text += value;
    text += "', not a voxel size from 1e-100 to 1e100";
    return text;
}

std::optional<VoxelSpacing> ParseSpacing(std::string_view text) {
    const std::optional<std::array<std::string_view, 3>> fields = ThreeFields(text);
    if (!fields) {
        return std::nullopt;
    }
    std::array<double, 3> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::optional<double> value = ParseVoxelSizeValue((*fields)[i]);
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
    }
    return VoxelSpacing{values[0], values[1], values[2]};
}

std::string SpacingFaultText(std::string_view option, std::string_view value) {
    std::string text(option);
    text += " '";
    text += value;
    text += "' is not three numbers SX,SY,SZ from 1e-100 to 1e100";
    return text;
}

bool IsSpacingInBounds(const VoxelSpacing& spacing) {
    return IsVoxelSizeValue(spacing.x) && IsVoxelSizeValue(spacing.y) &&
           IsVoxelSizeValue(spacing.z);
}

bool ParseSize(std::string_view text, int& w, int& h, int& z) {
    std::vector<int> sizes;
    while (true) {
        const std::size_t x = text.find_first_of("xX");
        const std::optional<int> n = ParseInt32(text.substr(0, x));
        if (!n || *n <= 0 || text.substr(0, x).find_first_of(" \t+-") != std::string_view::npos) {
            return false;
        }
        sizes.push_back(*n);
        if (x == std::string_view::npos) {
            break;
        }
        text.remove_prefix(x + 1);
    }
    if (sizes.size() < 2 || sizes.size() > 3) {
        return false;
    }
    w = sizes[0];
    h = sizes[1];
    z = sizes.size() == 3 ? sizes[2] : 0;
    return true;
}

}  // namespace tort
