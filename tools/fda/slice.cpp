// fda slice: one plane of an image as a PNG picture.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "io/text_format.h"
#include "tools/fda/command.h"
#include "tools/fda/command_files.h"
#include "tools/fda/slice_image.h"
#include "tools/fda/volume.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSliceHelp =
    R"(Usage: fda slice FILE OUT.png [--axis x|y|z] [--plane K] [--min V] [--max V] [--force]

Draws one plane of FILE (any format fda reads) as a PNG picture:
  --axis z     the plane z = K: W x H pixels, x to the right, y down (the default)
  --axis y     the plane y = K: W x Z pixels, x to the right, z down
  --axis x     the plane x = K: H x Z pixels, y to the right, z down
  --plane K    index of the plane, from 0 (default: the middle plane)
u8 samples are drawn as grey levels unchanged (0 black, 255 white). Every other sample type
(integer maps, tortuosity and distance maps) is drawn with the viridis colour map, from dark
violet at the smallest value to yellow at the largest; zero and not-a-number samples (no
value) are drawn in neutral grey. The value range is printed; --min and --max fix it, for
instance to compare slices.
)";

// Ends of the colour map as a legend shows them: six significant digits are plenty for the eye.
std::string LegendNumber(double value, SampleType type) {
    if (!IsFloatingPoint(type)) {
        return FormatSample(value, type);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::optional<Failure> RunSlice(const CommandSpec& spec, const Args& args, std::ostream& out) {
    const std::string& in = args.positional[0];
    const std::string& target = args.positional[1];
    Axis axis = Axis::Z;
    std::string axisName = "z";
    if (const std::string* name = args.Value("--axis")) {
        axisName = *name;
        if (*name == "x") {
            axis = Axis::X;
        } else if (*name == "y") {
            axis = Axis::Y;
        } else if (*name != "z") {
            return Usage(spec, "--axis '" + *name + "' is not x, y or z");
        }
    }
    std::optional<int> plane;
    if (const std::string* text = args.Value("--plane")) {
        plane = ParseInt32(*text);
        if (!plane) {
            return Usage(spec, "--plane '" + *text + "' is not an integer");
        }
    }
    std::optional<double> low;
    std::optional<double> high;
    for (auto [name, value] : {std::pair{"--min", &low}, std::pair{"--max", &high}}) {
        if (const std::string* text = args.Value(name)) {
            *value = ParseDouble(*text);
            if (!*value || !std::isfinite(**value)) {
                return Usage(spec, std::string(name) + " '" + *text + "' is not a number");
            }
        }
    }
    if (low && high && !(*low < *high)) {
        return Usage(spec, "--min must be smaller than --max");
    }
    if (FormatFromExtension(target) || fs::path(target).extension() != ".png") {
        return Usage(spec, "the picture " + target + " must have the extension .png");
    }
    std::string error;
    if (std::optional<Failure> f = CheckOutputFree(target, args)) {
        return f;
    }
    Input input;
    if (std::optional<Failure> f = LoadInput(spec, in, args, false, input)) {
        return f;
    }
    const Volume& volume = input.volume;
    const int planes = PlaneCount(volume, axis);
    const int k = plane.value_or(planes / 2);
    if (k < 0 || k >= planes) {
        return FileFailure(in, "plane " + FormatInt(k) + " is outside 0.." + FormatInt(planes - 1) +
                                   " along " + axisName);
    }
    const SliceImage image = RenderSlice(volume, axis, k, low, high);
    StagedOutputs staged;
    std::string temp;
    if (!staged.Add(target, temp, error) || !WritePng(image, temp, error) ||
        !staged.Commit(OverwriteOf(args), error)) {
        return FileFailure(target, error);
    }
    out << "wrote " << target << ": plane " << axisName << " = " << k << " of " << in << ", "
        << image.w << " x " << image.h << " pixels, ";
    if (!image.isColour) {
        out << "grey levels as stored (0 black, 255 white)\n";
    } else if (!image.hasRange) {
        out << "no value in this plane (all grey)\n";
    } else {
        const SampleType type = volume.Type();
        out << "viridis colour map from " << LegendNumber(image.low, type) << " (dark violet) to "
            << LegendNumber(image.high, type) << " (yellow), zero (no value) in grey\n";
    }
    return std::nullopt;
}

}  // namespace

const Command& SliceCommand() {
    static const Command command{
        {"slice", kSliceHelp, 2, "FILE OUT.png", {"--axis", "--plane", "--min", "--max"}, true},
        RunSlice};
    return command;
}

}  // namespace tort
