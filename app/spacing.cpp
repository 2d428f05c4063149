#include "app/spacing.h"

#include <array>
#include <charconv>

namespace tort {
namespace {

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Squares of spacings are summed for the step weights: far from these bounds they would
// underflow to 0 or overflow.
constexpr double kSmallestSpacing = 1e-100;
constexpr double kLargestSpacing = 1e100;

// A decimal number within the bounds, filling the whole text.
std::optional<double> ParsePositive(std::string_view text) {
    text = Trim(text);
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    // from_chars reads the "C" form only: the locale's separator never changes a spacing.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end ||
        !(value >= kSmallestSpacing && value <= kLargestSpacing)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<VoxelSpacing> ParseSpacing(std::string_view text) {
    std::array<double, 3> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t comma = text.find(',');
        const bool last = i + 1 == values.size();
        if (last != (comma == std::string_view::npos)) {
            return std::nullopt;
        }
        const std::optional<double> value = ParsePositive(text.substr(0, comma));
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
        text = last ? std::string_view() : text.substr(comma + 1);
    }
    return VoxelSpacing{values[0], values[1], values[2]};
}

}  // namespace tort
