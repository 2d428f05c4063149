#include "io/formats/voxel_size_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>

#include "io/json_text.h"
#include "io/number_text.h"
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

// The resolution of x, and of y when it differs: "72", "300 x 150".
std::string ResolutionText(double perX, std::optional<double> perY) {
    std::string text = ShortNumber(perX);
    if (perY && *perY != perX) {
        text += " x " + ShortNumber(*perY);
    }
    return text;
}

// The screen default of 72 or 96 dots per inch that a resolution of `perX` and `perY` pixels
// per unit is, if it is one, with `unitsPerInch` units in an inch. The tolerance takes in a
// float's rounding, 6 significant digits per centimetre (28.3465) and the whole pixels per
// metre that image converters write (2835 for 72 dpi, 3780 or 3779 for 96).
std::optional<int> ScreenDefault(double perX, std::optional<double> perY, double unitsPerInch) {
    constexpr double kTolerance = 2e-4;
    for (const int dpi : {72, 96}) {
        const auto near = [&](double perUnit) {
            return std::abs(perUnit * unitsPerInch - dpi) <= kTolerance * dpi;
        };
        if (near(perX) && (!perY || near(*perY))) {
            return dpi;
        }
    }
    return std::nullopt;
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
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kNames = {{
        {"micron", "um"},     {"microns", "um"},    {"\xC2\xB5m", "um"},  // MICRO SIGN
        {"\xB5m", "um"},      // MICRO SIGN in Latin-1, as ImageJ writes its descriptions
        {"\xCE\xBCm", "um"},  // GREEK SMALL LETTER MU
        {"\\u00B5m", "um"},   // as ImageJ escapes it
        {"um", "um"},         {"micrometer", "um"}, {"micrometre", "um"}, {"nm", "nm"},
        {"nanometer", "nm"},  {"nanometre", "nm"},  {"mm", "mm"},         {"millimeter", "mm"},
        {"millimetre", "mm"}, {"cm", "cm"},         {"m", "m"},           {"meter", "m"},
        {"metre", "m"},       {"in", "in"},         {"inch", "in"},       {"inches", "in"},
        {"pixel", ""},        {"pixels", ""},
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
        ome->source = VoxelSizeSource::Ome;
        return *ome;
    }
    std::optional<double> perX;
    std::optional<double> perY;
    if (resolution.x && *resolution.x > 0.0 && std::isfinite(1.0 / *resolution.x)) {
        perX = *resolution.x;
    }
    if (resolution.y && *resolution.y > 0.0 && std::isfinite(1.0 / *resolution.y)) {
        perY = *resolution.y;
    }
    if (description.starts_with("ImageJ=")) {
        // ImageJ states pixels per unit of its description, and leaves the resolution out
        // for a pixel width of 1.
        const std::string unit =
            NormalizedLengthUnit(ImageJValue(description, "unit").value_or(""));
        if (unit.empty()) {
            return {};
        }
        std::optional<double> z;
        if (const std::optional<std::string_view> spacing = ImageJValue(description, "spacing")) {
            z = PositiveNumber(*spacing);
        }
        const double x = perX ? FromResolution(*perX, 1.0) : 1.0;
        const std::optional<double> y =
            perY ? std::optional<double>(FromResolution(*perY, 1.0)) : std::optional<double>(x);
        VoxelSize size = Completed(x, y, z, unit);
        if (unit == "in") {
            // ImageJ names inches when it took its calibration from a resolution in dots per
            // inch, which sizes prints, not samples.
            VoxelSize none;
            none.note = "an ImageJ calibration of " + VoxelSizeText(size) +
                        ", which ImageJ derives from a resolution in dots per inch, not a voxel "
                        "size";
            return none;
        }
        size.source = VoxelSizeSource::ImageJ;
        return size;
    }
    if (!perX) {
        return {};
    }
    VoxelSize none;
    const std::string held = ResolutionText(*perX, perY);
    if (resolution.resolutionUnit == 3) {
        if (const std::optional<int> dpi = ScreenDefault(*perX, perY, 2.54)) {
            none.note = "a resolution of " + held +
                        " pixels per centimetre, the screen default of " + FormatInt(*dpi) +
                        " dots per inch, not a voxel size";
            return none;
        }
        constexpr double kMicrometresPerCentimetre = 1e4;
        const auto micrometres = [&](double perCentimetre) {
            return FromResolution(perCentimetre, kMicrometresPerCentimetre);
        };
        VoxelSize size = Completed(micrometres(*perX),
                                   perY ? std::optional<double>(micrometres(*perY)) : std::nullopt,
                                   std::nullopt, "um");
        size.source = VoxelSizeSource::TiffResolution;
        return size;
    }
    if (resolution.resolutionUnit == 2) {
        none.note = "a resolution of " + held + " dots per inch, " +
                    (ScreenDefault(*perX, perY, 1.0) ? "a screen default" : "a print setting") +
                    ", not a voxel size";
        return none;
    }
    none.note = "a resolution of " + held + " pixels per unit with no unit named, not a voxel size";
    return none;
}

VoxelSize BoundedVoxelSize(VoxelSize size) {
    if (!size.isStated || IsSpacingInBounds(VoxelSpacing{size.x, size.y, size.z})) {
        return size;
    }
    VoxelSize none;
    none.note = "a voxel size of " + VoxelSizeText(size) + " in its " +
                std::string(VoxelSizeSourceWords(size.source)) +
                ", outside the range 1e-100 to 1e100, not used";
    return none;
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
