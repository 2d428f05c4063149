#include "tools/fda/slice_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "measure/phase_rule.h"

namespace tort {
namespace {

// Degree-6 polynomial fit of the viridis colour map, one row per power of t, columns red,
// green, blue; the published fit stays within 3/255 of the map's reference colours.
constexpr double kViridisFit[7][3] = {
    {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
    {0.1050930431085774, 1.404613529898575, 1.384590162594685},
    {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
    {-4.634230498983486, -5.799100973351585, -19.33244095627987},
    {6.228269936347081, 14.17993336680509, 56.69055260068105},
    {4.776384997670288, -13.74514537774601, -65.35303263337234},
    {-5.435455855934631, 4.645852612178535, 26.3124352495832},
};

// The map is sampled once into 256 entries; pixels index the table.
struct ViridisTable {
    std::array<std::array<unsigned char, 3>, 256> entries{};
    ViridisTable() {
        for (int i = 0; i < 256; ++i) {
            entries[static_cast<std::size_t>(i)] = ViridisColour(i / 255.0);
        }
    }
};

const ViridisTable& Viridis() {
    static const ViridisTable table;
    return table;
}

// Linear index of the sample drawn at (column, row) of the picture.
struct SliceGeometry {
    int w = 0;
    int h = 0;
    std::int64_t start = 0;
    std::int64_t columnStep = 0;
    std::int64_t rowStep = 0;
};

SliceGeometry Geometry(const Volume& v, Axis axis, int plane) {
    const std::int64_t W = v.W();
    const std::int64_t H = v.H();
    switch (axis) {
        case Axis::Z:
            return {v.W(), v.H(), plane * W * H, 1, W};
        case Axis::Y:
            return {v.W(), v.Z(), plane * W, 1, W * H};
        case Axis::X:
            return {v.H(), v.Z(), plane, W, W * H};
    }
    return {};
}

// The preview slice's codes, written by the run as these double literals.
constexpr double kPreviewOutsidePhase = 0.98;
constexpr double kPreviewNotReached = 0.99;

// Is voxel `index` of a w x h x z volume on the first slice along `axis`?
bool OnFirstSlice(std::int64_t index, Axis axis, std::int64_t w, std::int64_t h) {
    switch (axis) {
        case Axis::X:
            return index % w == 0;
        case Axis::Y:
            return (index / w) % h == 0;
        case Axis::Z:
            return index < w * h;
    }
    return false;
}

PixelKind KindOf(double v, std::int64_t index, const SliceRules& rules) {
    if (rules.phase != nullptr) {
        const F3DTModel<unsigned char>& phase = *rules.phase;
        if (phase.Data[index] != 255) {
            return PixelKind::OutsidePhase;
        }
        if (std::isnan(v) || v == 0.0) {
            return rules.inlet && v == 0.0 && OnFirstSlice(index, *rules.inlet, phase.W, phase.H)
                       ? PixelKind::Value
                       : PixelKind::NotReached;
        }
    }
    if (std::isnan(v)) {
        return PixelKind::NoValue;
    }
    switch (rules.coding) {
        case SliceCoding::Map:
            break;
        case SliceCoding::Preview:
            if (v == kPreviewOutsidePhase) {
                return PixelKind::OutsidePhase;
            }
            if (v == kPreviewNotReached) {
                return PixelKind::NotReached;
            }
            break;
        case SliceCoding::Paths:
            if (v == rules.pathValue && v != 0.0) {
                return PixelKind::Path;
            }
            break;
    }
    return v == 0.0 || !std::isfinite(v) ? PixelKind::NoValue : PixelKind::Value;
}

template <typename T>
void Draw(const F3DTModel<T>& r, const SliceGeometry& g, const SliceRules& rules,
          SliceImage& image) {
    const auto index = [&](int col, int row) {
        return g.start + col * g.columnStep + row * g.rowStep;
    };
    const auto at = [&](int col, int row) { return static_cast<double>(r.Data[index(col, row)]); };
    const std::size_t pixels = static_cast<std::size_t>(g.w) * static_cast<std::size_t>(g.h);
    if constexpr (std::is_same_v<T, unsigned char>) {
        image.pixels.resize(pixels);
        for (int row = 0; row < g.h; ++row) {
            for (int col = 0; col < g.w; ++col) {
                image.pixels[static_cast<std::size_t>(row) * g.w + col] =
                    static_cast<unsigned char>(at(col, row));
            }
        }
        return;
    }
    image.isColour = true;
    double lo = 0.0;
    double hi = 0.0;
    bool any = false;
    for (int row = 0; row < g.h; ++row) {
        for (int col = 0; col < g.w; ++col) {
            const double v = at(col, row);
            if (KindOf(v, index(col, row), rules) == PixelKind::Value) {
                lo = any ? std::min(lo, v) : v;
                hi = any ? std::max(hi, v) : v;
                any = true;
            }
        }
    }
    image.low = rules.low.value_or(lo);
    image.high = rules.high.value_or(hi);
    image.hasRange = any || (rules.low.has_value() && rules.high.has_value());
    const double span = image.high - image.low;
    image.pixels.resize(pixels * 3);
    for (int row = 0; row < g.h; ++row) {
        for (int col = 0; col < g.w; ++col) {
            const double v = at(col, row);
            const PixelKind kind = KindOf(v, index(col, row), rules);
            ++image.kindCounts[static_cast<std::size_t>(kind)];
            std::array<unsigned char, 3> colour = MarkColour(kind);
            if (kind == PixelKind::Value) {
                const double t = span > 0.0 ? (v - image.low) / span : 0.5;
                const double clamped = std::clamp(t, 0.0, 1.0);
                colour = Viridis().entries[static_cast<std::size_t>(std::lround(clamped * 255.0))];
            }
            std::copy(colour.begin(), colour.end(),
                      image.pixels.begin() + static_cast<std::ptrdiff_t>(
                                                 (static_cast<std::size_t>(row) * g.w + col) * 3));
        }
    }
}

}  // namespace

std::array<unsigned char, 3> ViridisColour(double t) {
    t = std::clamp(t, 0.0, 1.0);
    std::array<unsigned char, 3> rgb{};
    for (std::size_t c = 0; c < 3; ++c) {
        double v = kViridisFit[6][c];
        for (int k = 5; k >= 0; --k) {
            v = v * t + kViridisFit[k][c];
        }
        rgb[c] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
    return rgb;
}

std::vector<PixelKind> LegendKinds(SliceCoding coding, bool hasPhase) {
    std::vector<PixelKind> kinds;
    if (coding == SliceCoding::Paths) {
        kinds.push_back(PixelKind::Path);
    }
    if (hasPhase || coding == SliceCoding::Preview) {
        kinds.push_back(PixelKind::OutsidePhase);
        kinds.push_back(PixelKind::NotReached);
    } else {
        kinds.push_back(PixelKind::NoValue);
    }
    return kinds;
}

bool PhaseOfInput(const Volume& input, F3DTModel<unsigned char>& phase, std::string& error) {
    const std::int64_t count = input.Count();
    const auto lowBits = [&](const auto& r) {
        Resize(phase, input.W(), input.H(), input.Z());
        for (std::int64_t i = 0; i < count; ++i) {
            // Two's complement low 8 bits, as the run converts int samples.
            phase.Data[i] =
                static_cast<unsigned char>(static_cast<unsigned int>(r.Data[i]) & 0xFFU);
        }
    };
    if (const auto* u8 = std::get_if<F3DTModel<unsigned char>>(&input.samples)) {
        lowBits(*u8);
    } else if (const auto* i32 = std::get_if<F3DTModel<int>>(&input.samples)) {
        lowBits(*i32);
    } else {
        error = "holds " + std::string(SampleTypeName(input.Type())) +
                " samples: the phase comes from a tortuosity input of u8 or i32 samples";
        return false;
    }
    FDTModel<unsigned char> census;
    const int intensities = TakeCensus(phase, census);
    if (intensities < 2 || intensities > kMaxIntensities) {
        error = (intensities == 1 ? std::string("holds a single intensity")
                                  : "holds " + std::to_string(intensities) + " intensities") +
                "; a tortuosity input holds 2 to 4";
        return false;
    }
    if (IsLabelImage(census, intensities)) {
        error = "is a label image of " + std::to_string(intensities) +
                " values, none 255: give the value the map's phase was made with, "
                "--phase-value V (or LO:HI)";
        return false;
    }
    F3DTModel<unsigned char> mask;
    MapPhaseAndMask(phase, mask, IsMaskInput(intensities));
    return true;
}

bool PhaseOfInputValues(const Volume& input, const std::array<double, 2>& range,
                        F3DTModel<unsigned char>& phase, std::string& error) {
    const PhaseRange values{range[0], range[1]};
    if (std::visit([&](const auto& r) { return SelectPhase(r, values, phase); }, input.samples)) {
        return true;
    }
    error = values.IsValue()
                ? "has no voxel equal to " + FormatSample(values.low, SampleType::F64)
                : "has no voxel with a value from " + FormatSample(values.low, SampleType::F64) +
                      " to " + FormatSample(values.high, SampleType::F64);
    return false;
}

std::array<unsigned char, 3> MarkColour(PixelKind kind) {
    switch (kind) {
        case PixelKind::Value:
        case PixelKind::NoValue:
            return kNoValueColour;
        case PixelKind::OutsidePhase:
            return {208, 208, 208};
        case PixelKind::NotReached:
            return {112, 112, 112};
        case PixelKind::Path:
            return {228, 26, 28};
    }
    return kNoValueColour;
}

std::string_view MarkName(PixelKind kind) {
    switch (kind) {
        case PixelKind::Value:
            return "value";
        case PixelKind::NoValue:
            return "no value";
        case PixelKind::OutsidePhase:
            return "outside the phase";
        case PixelKind::NotReached:
            return "phase, not reached";
        case PixelKind::Path:
            return "shortest paths";
    }
    return "";
}

double LargestValue(const Volume& volume) {
    const std::int64_t count = volume.Count();
    return std::visit(
        [count](const auto& r) {
            double largest = 0.0;
            bool any = false;
            for (std::int64_t i = 0; i < count; ++i) {
                const auto v = static_cast<double>(r.Data[i]);
                if (std::isfinite(v) && (!any || v > largest)) {
                    largest = v;
                    any = true;
                }
            }
            return largest;
        },
        volume.samples);
}

int PlaneCount(const Volume& volume, Axis axis) {
    switch (axis) {
        case Axis::Z:
            return volume.Z();
        case Axis::Y:
            return volume.H();
        case Axis::X:
            return volume.W();
    }
    return 0;
}

SliceImage RenderSlice(const Volume& volume, Axis axis, int plane, const SliceRules& rules) {
    const SliceGeometry g = Geometry(volume, axis, plane);
    SliceImage image;
    image.w = g.w;
    image.h = g.h;
    std::visit([&](const auto& r) { Draw(r, g, rules, image); }, volume.samples);
    return image;
}

bool WritePng(const SliceImage& image, const std::string& path, std::string& error) {
    if (image.w <= 0 || image.h <= 0) {
        error = "a PNG picture cannot be empty";
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.w);
    png.height = static_cast<png_uint_32>(image.h);
    png.format = image.isColour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    const int written =
        png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr);
    if (written == 0) {
        error = std::string("cannot be written: ") + png.message;
        png_image_free(&png);
        return false;
    }
    png_image_free(&png);
    return true;
}

}  // namespace tort
