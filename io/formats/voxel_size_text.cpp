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

// x, y, z filled from what is stated: a missing y takes x, a missing z takes x. Only an
// absent size is filled; a size that is present but not a voxel size never reaches here.
VoxelSize Completed(double x, std::optional<double> y, std::optional<double> z, std::string unit,
                    VoxelSizeSource source) {
    VoxelSize size;
    size.isStated = true;
    size.x = x;
    size.y = y.value_or(x);
    size.z = z.value_or(x);
    size.unit = std::move(unit);
    size.source = source;
    return size;
}

// An image left in voxels because the file states its size in a way that cannot be used.
VoxelSize Unusable(std::string note) {
    VoxelSize none;
    none.note = std::move(note);
    return none;
}

// Factor from `unit` (as NormalizedLengthUnit spells it) to micrometres; 0 for a unit this
// reader does not know.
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
    if (unit == "in") {
        return 25400.0;
    }
    return 0.0;
}

// The wording of a unit that is not one of the lengths above.
std::string UnknownUnitText(std::string_view field, std::string_view unit) {
    return std::string(field) + " '" + std::string(unit) +
           "', not a length unit known here (nm, um, mm, cm, m, in)";
}

// The size 1 / `perUnit` of a resolution tag in units of `scale`; nothing when the tag is
// absent, and nothing with `fault` set (unless it names an earlier tag already) when it gives
// no voxel size (0, negative, not a number, or a size out of bounds).
std::optional<double> ResolutionSize(std::optional<double> perUnit, double scale,
                                     std::string_view field, std::string& fault) {
    if (!perUnit) {
        return std::nullopt;
    }
    const double size = FromResolution(*perUnit, scale);
    if (!IsVoxelSizeValue(size)) {
        if (fault.empty()) {
            fault = VoxelSizeFaultText(field, ShortNumber(size));
        }
        return std::nullopt;
    }
    return size;
}

// The voxel size of an OME-XML description: nothing when it is none or states no x size
// (absent, or in pixels); a size left unused, with a note, when a size that is present is no
// voxel size or is in a unit this reader does not know. A z in pixels of a single plane
// (SizeZ 1) is absent: the image has no depth.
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
    const bool isPlane = ParseInt32(pixels.attribute("SizeZ").value()) == 1;
    std::array<std::optional<double>, 3> sizes;
    std::array<std::string, 3> units;
    const std::array<const char*, 3> axes = {"X", "Y", "Z"};
    for (std::size_t a = 0; a < 3; ++a) {
        const std::string attribute = std::string("PhysicalSize") + axes[a];
        const pugi::xml_attribute value = pixels.attribute(attribute.c_str());
        if (!value) {
            continue;
        }
        sizes[a] = ParseVoxelSizeValue(value.value());
        if (!sizes[a]) {
            return Unusable(VoxelSizeFaultText("OME " + attribute, value.value()));
        }
        const pugi::xml_attribute unit = pixels.attribute((attribute + "Unit").c_str());
        units[a] = unit ? NormalizedLengthUnit(unit.value()) : std::string("um");
        if (units[a].empty()) {
            // A size in pixels states nothing: the image is in voxels when x is, and a plane
            // has no z. Elsewhere it is a size that cannot be used.
            if (a == 0 || (a == 2 && isPlane)) {
                sizes[a].reset();
                continue;
            }
        }
        if (MicrometresPer(units[a]) == 0.0) {
            return Unusable(UnknownUnitText("OME " + attribute + "Unit", unit.value()));
        }
    }
    if (!sizes[0]) {
        return std::nullopt;
    }
    // Axes in different units are brought to the unit of x; a size that leaves the bounds
    // on the way is left to BoundedVoxelSize.
    for (std::size_t a = 1; a < 3; ++a) {
        if (sizes[a] && units[a] != units[0]) {
            *sizes[a] *= MicrometresPer(units[a]) / MicrometresPer(units[0]);
        }
    }
    return BoundedVoxelSize(
        Completed(*sizes[0], sizes[1], sizes[2], units[0], VoxelSizeSource::Ome));
}

// The voxel size of an ImageJ description, which states pixels per unit of its description
// in the resolution tags and leaves them out for a pixel width of 1.
VoxelSize ImageJVoxelSize(std::string_view description, const TiffResolution& resolution) {
    const std::string_view unitText = ImageJValue(description, "unit").value_or("");
    const std::string unit = NormalizedLengthUnit(unitText);
    if (unit.empty()) {
        return {};
    }
    if (MicrometresPer(unit) == 0.0) {
        return Unusable(UnknownUnitText("ImageJ unit", TrimmedView(unitText)));
    }
    std::string fault;
    const std::optional<double> x =
        ResolutionSize(resolution.x, 1.0, "ImageJ pixel width 1 / XResolution", fault);
    const std::optional<double> y =
        ResolutionSize(resolution.y, 1.0, "ImageJ pixel height 1 / YResolution", fault);
    if (!fault.empty()) {
        return Unusable(std::move(fault));
    }
    std::optional<double> z;
    if (const std::optional<std::string_view> spacing = ImageJValue(description, "spacing")) {
        z = ParseVoxelSizeValue(*spacing);
        if (!z) {
            return Unusable(VoxelSizeFaultText("ImageJ spacing", *spacing));
        }
    }
    const double width = x.value_or(1.0);
    VoxelSize size =
        Completed(width, y ? y : std::optional<double>(width), z, unit, VoxelSizeSource::ImageJ);
    if (unit == "in") {
        // ImageJ names inches when it took its calibration from a resolution in dots per
        // inch, which sizes prints, not samples.
        return Unusable("an ImageJ calibration of " + VoxelSizeText(size) +
                        ", which ImageJ derives from a resolution in dots per inch, not a voxel "
                        "size");
    }
    return size;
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
        return *ome;
    }
    if (description.starts_with("ImageJ=")) {
        return ImageJVoxelSize(description, resolution);
    }
    if (resolution.resolutionUnit == 3) {
        constexpr double kMicrometresPerCentimetre = 1e4;
        std::string fault;
        const std::optional<double> x = ResolutionSize(resolution.x, kMicrometresPerCentimetre,
                                                       "TIFF pixel width 1 / XResolution", fault);
        const std::optional<double> y = ResolutionSize(resolution.y, kMicrometresPerCentimetre,
                                                       "TIFF pixel height 1 / YResolution", fault);
        if (!fault.empty()) {
            return Unusable(std::move(fault));
        }
        if (!x) {
            return {};
        }
        if (const std::optional<int> dpi = ScreenDefault(*resolution.x, resolution.y, 2.54)) {
            return Unusable("a resolution of " + ResolutionText(*resolution.x, resolution.y) +
                            " pixels per centimetre, the screen default of " + FormatInt(*dpi) +
                            " dots per inch, not a voxel size");
        }
        return Completed(*x, y, std::nullopt, "um", VoxelSizeSource::TiffResolution);
    }
    // Resolutions in inches or without a unit size prints and screens: a value that gives no
    // size at all is no more than an absent one.
    std::optional<double> perX;
    std::optional<double> perY;
    if (resolution.x && *resolution.x > 0.0 && std::isfinite(1.0 / *resolution.x)) {
        perX = *resolution.x;
    }
    if (resolution.y && *resolution.y > 0.0 && std::isfinite(1.0 / *resolution.y)) {
        perY = *resolution.y;
    }
    if (!perX) {
        return {};
    }
    const std::string held = ResolutionText(*perX, perY);
    if (resolution.resolutionUnit == 2) {
        return Unusable("a resolution of " + held + " dots per inch, " +
                        (ScreenDefault(*perX, perY, 1.0) ? "a screen default" : "a print setting") +
                        ", not a voxel size");
    }
    return Unusable("a resolution of " + held +
                    " pixels per unit with no unit named, not a voxel size");
}

VoxelSize BoundedVoxelSize(VoxelSize size) {
    if (!size.isStated) {
        return size;
    }
    const std::array<std::pair<const char*, double>, 3> axes = {
        {{"x", size.x}, {"y", size.y}, {"z", size.z}}};
    for (const auto& [axis, value] : axes) {
        if (!IsVoxelSizeValue(value)) {
            return Unusable(VoxelSizeFaultText(
                std::string(VoxelSizeSourceWords(size.source)) + " " + axis + " size",
                ShortNumber(value) + (size.unit.empty() ? "" : " ") + size.unit));
        }
    }
    return size;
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
