#include "io/formats/voxel_size_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>

#include "io/text_format.h"

namespace tort {
namespace {

std::string_view TrimmedView(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A positive finite number, the whole of `text`; nothing otherwise. strtod follows the "C"
// locale's decimal point in this program, which never sets a locale.
std::optional<double> PositiveNumber(std::string_view text) {
    const std::string s(TrimmedView(text));
    if (s.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v) || v <= 0.0) {
        return std::nullopt;
    }
    return v;
}

// A size from a resolution tag, which libtiff hands over as a float: rounded to the 7
// significant digits a float holds, so that a pixel width of 0.4 reads back as 0.4.
// `scale` converts the resolution's unit into the unit reported.
double FromResolution(double pixelsPerUnit, double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", scale / pixelsPerUnit);
    return std::strtod(text, nullptr);
}

// Value of `key=` on its own line of an ImageJ description.
std::optional<std::string_view> ImageJValue(std::string_view description, std::string_view key) {
    std::size_t start = 0;
    while (start < description.size()) {
        std::size_t end = description.find('\n', start);
        if (end == std::string_view::npos) {
            end = description.size();
        }
        const std::string_view line = description.substr(start, end - start);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return TrimmedView(line.substr(key.size() + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// x, y, z filled from what is stated: a missing y takes x, a missing z takes x.
VoxelSize Completed(std::optional<double> x, std::optional<double> y, std::optional<double> z,
                    std::string unit) {
    VoxelSize size;
    if (!x) {
        return size;
    }
    size.isStated = true;
    size.x = *x;
    size.y = y.value_or(*x);
    size.z = z.value_or(*x);
    size.unit = std::move(unit);
    return size;
}

// Factor from `unit` to micrometres for the OME units that differ per axis; 0 when unknown.
double MicrometresPer(const std::string& unit) {
    if (unit == "um") {
        return 1.0;
    }
    if (unit == "nm") {
        return 1e-3;
    }
    if (unit == "mm") {
        return 1e3;
    }
    if (unit == "cm") {
        return 1e4;
    }
    if (unit == "m") {
        return 1e6;
    }
    return 0.0;
}

std::optional<VoxelSize> OmeVoxelSize(std::string_view description) {
    if (description.find("<OME") == std::string_view::npos &&
        description.find(":OME") == std::string_view::npos) {
        return std::nullopt;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(description.data(), description.size())) {
        return std::nullopt;
    }
    // The first Pixels element of any namespace prefix.
    const pugi::xml_node pixels = doc.find_node([](const pugi::xml_node& n) {
        const std::string_view name = n.name();
        return name == "Pixels" || name.ends_with(":Pixels");
    });
    if (!pixels) {
        return std::nullopt;
    }
    std::array<std::optional<double>, 3> sizes;
    std::array<std::string, 3> units;
    const std::array<const char*, 3> axes = {"X", "Y", "Z"};
    for (std::size_t a = 0; a < 3; ++a) {
        const std::string attribute = std::string("PhysicalSize") + axes[a];
        sizes[a] = PositiveNumber(pixels.attribute(attribute.c_str()).value());
        const pugi::xml_attribute unit = pixels.attribute((attribute + "Unit").c_str());
        units[a] = unit ? NormalizedLengthUnit(unit.value()) : std::string("um");
        if (sizes[a] && units[a].empty()) {
            sizes[a].reset();  // a size in pixels states nothing
        }
    }
    if (!sizes[0]) {
        return std::nullopt;
    }
    // Axes in different units are brought to the unit of x.
    for (std::size_t a = 1; a < 3; ++a) {
        if (sizes[a] && units[a] != units[0]) {
            const double from = MicrometresPer(units[a]);
            const double to = MicrometresPer(units[0]);
            if (from == 0.0 || to == 0.0) {
                sizes[a].reset();
                continue;
            }
            const double converted = *sizes[a] * (from / to);
            // A size beyond the range of doubles in the unit of x: the metadata is not usable.
            if (!std::isfinite(converted) || converted <= 0.0) {
                return std::nullopt;
            }
            *sizes[a] = converted;
        }
    }
    return Completed(sizes[0], sizes[1], sizes[2], units[0]);
}

}  // namespace

std::string NormalizedLengthUnit(std::string_view unit) {
    const std::string_view u = TrimmedView(unit);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kNames = {{
        {"micron", "um"},     {"microns", "um"},    {"\xC2\xB5m", "um"},  // MICRO SIGN
        {"\xB5m", "um"},      // MICRO SIGN in Latin-1, as ImageJ writes its descriptions
        {"\xCE\xBCm", "um"},  // GREEK SMALL LETTER MU
        {"\\u00B5m", "um"},   // as ImageJ escapes it
        {"um", "um"},         {"micrometer", "um"}, {"micrometre", "um"}, {"nm", "nm"},
        {"nanometer", "nm"},  {"nanometre", "nm"},  {"mm", "mm"},         {"millimeter", "mm"},
        {"millimetre", "mm"}, {"cm", "cm"},         {"m", "m"},           {"meter", "m"},
        {"metre", "m"},       {"in", "in"},         {"inch", "in"},       {"pixel", ""},
        {"pixels", ""},
    }};
    for (const auto& [name, spelling] : kNames) {
        if (u == name) {
            return std::string(spelling);
        }
    }
    return std::string(u);
}

VoxelSize TiffVoxelSize(std::string_view description, const TiffResolution& resolution) {
    if (std::optional<VoxelSize> ome = OmeVoxelSize(description)) {
        return *ome;
    }
    const bool isImageJ = description.starts_with("ImageJ=");
    double scale = 1.0;  // ImageJ: pixels per unit of its description
    if (!isImageJ) {
        scale = resolution.resolutionUnit == 2   ? 25400.0  // micrometres per inch
                : resolution.resolutionUnit == 3 ? 10000.0  // micrometres per centimetre
                                                 : 0.0;
    }
    std::optional<double> x;
    std::optional<double> y;
    if (resolution.x && *resolution.x > 0.0 && std::isfinite(1.0 / *resolution.x)) {
        x = FromResolution(*resolution.x, scale);
    }
    if (resolution.y && *resolution.y > 0.0 && std::isfinite(1.0 / *resolution.y)) {
        y = FromResolution(*resolution.y, scale);
    }
    if (isImageJ) {
        const std::string unit =
            NormalizedLengthUnit(ImageJValue(description, "unit").value_or(""));
        if (unit.empty()) {
            return {};
        }
        std::optional<double> z;
        if (const std::optional<std::string_view> spacing = ImageJValue(description, "spacing")) {
            z = PositiveNumber(*spacing);
        }
        // ImageJ leaves the resolution out for a pixel width of 1.
        return Completed(x.value_or(1.0), y ? y : x, z, unit);
    }
    if (scale == 0.0 || !x) {
        return {};
    }
    return Completed(x, y, std::nullopt, "um");
}

std::string ImageJDescription(const VoxelSize& size, int slices) {
    std::string text = "ImageJ=\nimages=";
    text += FormatInt(slices);
    text += "\nslices=";
    text += FormatInt(slices);
    if (!size.unit.empty()) {
        text += "\nunit=";
        text += size.unit;
    }
    text += "\nspacing=";
    text += FormatDouble(size.z);
    text += "\nloop=false\n";
    return text;
}

}  // namespace tort
