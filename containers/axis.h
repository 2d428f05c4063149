// An axis of a raster, named as the command line and the files name it.
#pragma once

#include <optional>
#include <string_view>

namespace tort {

enum class Axis { X, Y, Z };

/// "x", "y" or "z".
[[nodiscard]] constexpr std::string_view AxisName(Axis axis) {
    switch (axis) {
        case Axis::X:
            return "x";
        case Axis::Y:
            return "y";
        case Axis::Z:
            return "z";
    }
    return "?";
}

/// The axis named "x", "y" or "z" (lower case only); nothing for any other text.
[[nodiscard]] constexpr std::optional<Axis> AxisNamed(std::string_view name) {
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        if (name == AxisName(axis)) {
            return axis;
        }
    }
    return std::nullopt;
}

}  // namespace tort
