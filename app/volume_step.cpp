#include "app/volume_step.h"

#include <new>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/input_words.h"
#include "app/phase_choice.h"
#include "app/step_exit.h"
#include "io/byte_raster.h"
#include "io/raster_file.h"
#include "io/text_format.h"
#include "measure/phase_rule.h"
#include "measure/volume_preparation.h"

namespace tort {
namespace {

// What a sound raster file of a type the run does not take holds; empty for other files.
std::string SampleTypeReason(const std::string& path) {
    const std::optional<RasterHeaderInspection> inspection = InspectRasterFile(path);
    if (!inspection || inspection->status != RasterHeaderStatus::Valid) {
        return {};
    }
    switch (inspection->header.code) {
        case RasterTypeCode::Float2D:
        case RasterTypeCode::Float3D:
            return "its samples are 32-bit floating point; fda convert --as u8 makes an "
                   "unsigned char copy of whole values";
        case RasterTypeCode::Double2D:
        case RasterTypeCode::Double3D:
            return "its samples are 64-bit floating point; fda convert --as u8 makes an "
                   "unsigned char copy of whole values";
        case RasterTypeCode::Colour2D:
            return "it is a colour (RGB) raster";
        default:
            return {};
    }
}

}  // namespace

std::string RasterProblemDetail(const std::string& path, RasterLoadProblem problem,
                                FileNamed named) {
    std::string why;
    if (problem == RasterLoadProblem::NoMemory) {
        why = "not enough memory to hold its samples";
        if (const std::optional<RasterHeaderInspection> inspection = InspectRasterFile(path);
            inspection && inspection->HeaderRead()) {
            const RasterHeader& header = inspection->header;
            why = Substitute("not enough memory for its {0} x {1} x {2} samples",
                             {FormatInt(header.w), FormatInt(header.h), FormatInt(header.z)});
        }
    } else if (problem == RasterLoadProblem::ReadFailed) {
        why = "its samples could not be read";
    } else if (std::string detail = RasterRefusalDetail(path, named); !detail.empty()) {
        return detail;
    } else {
        why = SampleTypeReason(path);
        if (why.empty()) {
            return {};
        }
    }
    return named == FileNamed::Already ? " (" + why + ")" : " ('" + path + "': " + why + ")";
}

namespace {

// The input raster read (or, when it is too big to hold, only the values it holds noted) and
// prepared: the ERROR line of a refusal, empty when the volume is ready.
struct InputVolume {
    std::string refusal;
    bool isPlanar = false;
    int inputW = 0;
    int inputH = 0;
    int inputZ = 0;
    F3DTModel<unsigned char> phase;
    PreparedVolume prepared;
};

// The words of a failed check.
std::string CheckRefusal(VolumeCheck check) {
    switch (check) {
        case VolumeCheck::ZeroDimension:
            return "ERROR DIMENSION: ONE DIMENSION EQUAL TO ZERO";
        case VolumeCheck::TooManyIntensities:
            return "ERROR IMAGE: MORE THAN 4 INTENSITIES";
        case VolumeCheck::OneIntensity:
            return "ERROR IMAGE: ONLY ONE INTENSITY";
        case VolumeCheck::TooBig:
            return "ERROR DIMENSION: IMAGE TOO BIG (MAX=1000^3)";
        case VolumeCheck::LabelImage:  // worded with the values by PrepareRefusal
        case VolumeCheck::Ready:
            break;
    }
    return {};
}

// The words of a failed preparation of `volume`, the input `path` as it was read.
std::string PrepareRefusal(const std::string& path, const PreparedVolume& prepared,
                           const F3DTModel<unsigned char>& volume) {
    if (prepared.check == VolumeCheck::LabelImage) {
        return Substitute("ERROR IMAGE: '{0}': {1}",
                          {path, LabelImageReason(IntensityCounts(volume))});
    }
    return CheckRefusal(prepared.check);
}

// Reads the raster `path` as bytes (int samples by their low 8 bits): the ERROR line of a
// refusal, empty when it was read. Prints the conversion line of an int raster. A raster
// announced bigger than the limit is not loaded, only scanned for its values: it would be
// refused anyway, and beyond 2^31 samples it could not be held at all.
std::string ReadInput(const std::string& path, InputVolume& input, std::ostream* console) {
    ByteRaster read = ReadByteRaster(
        path,
        [](const RasterHeader& header) {
            return ExceedsVoxelLimit(header.w, header.h, header.z) ? ByteRasterPlan::Values
                                                                   : ByteRasterPlan::Load;
        },
        kMaxIntensities);
    const auto readProblem = [&path](RasterLoadProblem problem) {
        return Substitute("ERROR FILE: PROBLEM TO READ '{0}'", {path}) +
               RasterProblemDetail(path, problem, FileNamed::Already);
    };
    input.isPlanar = read.IsPlanar();
    switch (read.status) {
        case ByteRasterStatus::Missing:
            return Substitute("ERROR FILE: DOES NOT EXIST '{0}'", {path});
        case ByteRasterStatus::NotRegular: {
            const std::string detail = RasterRefusalDetail(path, FileNamed::Already);
            return Substitute("ERROR FILE: PROBLEM TO READ '{0}'", {path}) +
                   (detail.empty() ? " (" + read.why + ")" : detail);
        }
        case ByteRasterStatus::NotByteType:
            return "ERROR FILE: MUST BE UNSIGNED CHAR OR INT, AND NOT RGB" +
                   RasterProblemDetail(path, RasterLoadProblem::Header, FileNamed::NotYet);
        default:
            break;
    }
    if (read.IsInt() && console != nullptr) {
        PrintLine(*console, Substitute("Conversion integer to unsigned char ('{0}')", {path}));
    }
    switch (read.status) {
        case ByteRasterStatus::Header:
            // The unsigned char reader's failures are refusals of the file's type, except a
            // lack of memory or a failed read, which are read problems like the int reader's.
            return read.IsInt() ? readProblem(RasterLoadProblem::Header)
                                : "ERROR FILE: MUST BE UNSIGNED CHAR OR INT, AND NOT RGB" +
                                      RasterProblemDetail(path, RasterLoadProblem::Header,
                                                          FileNamed::NotYet);
        case ByteRasterStatus::NoMemory:
            return readProblem(RasterLoadProblem::NoMemory);
        case ByteRasterStatus::ReadFailed:
            return readProblem(RasterLoadProblem::ReadFailed);
        default:
            break;
    }
    if (read.plan == ByteRasterPlan::Values) {
        // Only the values were noted: the checks that a census allows.
        input.inputW = read.read.header.w;
        input.inputH = read.read.header.h;
        input.inputZ = read.read.header.z;
        input.prepared.check = CheckIntensities(read.ValueCount(), true);
        return CheckRefusal(input.prepared.check);
    }
    input.phase = std::move(read.samples);
    input.inputW = input.phase.W;
    input.inputH = input.phase.H;
    input.inputZ = input.phase.Z;
    return {};
}

// Reads and prepares the input raster `path`, printing the progress lines of the run to
// `console` when given.
InputVolume LoadInput(const std::string& path, VolumeCrop crop, std::ostream* console,
                      LabelImages labels) {
    InputVolume input;
    try {
        input.refusal = ReadInput(path, input, console);
    } catch (const std::bad_alloc&) {
        input.refusal = Substitute("ERROR FILE: PROBLEM TO READ '{0}'", {path}) +
                        RasterProblemDetail(path, RasterLoadProblem::NoMemory, FileNamed::Already);
    }
    if (input.refusal.empty()) {
        input.prepared = PrepareVolume(
            input.phase, crop,
            [console] {
                if (console != nullptr) {
                    PrintLine(*console, "Pre-processing");
                }
            },
            labels);
        input.refusal = PrepareRefusal(path, input.prepared, input.phase);
    }
    if (!input.refusal.empty()) {
        input.phase = F3DTModel<unsigned char>();
    }
    return input;
}

StepResult Refuse(RunState& state, std::ostream& console, std::string_view line) {
    state.phase = F3DTModel<unsigned char>();
    state.mask = F3DTModel<unsigned char>();
    state.census = FDTModel<unsigned char>();
    state.hasMask = false;
    return ErrorExit(state, console, line);
}

// The volume prepared from state.phase into the run's state, with its report lines.
void TakeVolume(RunState& state, PreparedVolume& prepared) {
    const VoxelBox& box = prepared.box;
    state.hasMask = prepared.hasMask;
    state.mask = std::move(prepared.mask);
    state.minX = box.minX;
    state.minY = box.minY;
    state.minZ = box.minZ;
    state.W = box.W();
    state.H = box.H();
    state.Z = box.Z();
    state.voxelCount = static_cast<long long>(state.W) * state.H * state.Z;
    state.report.WriteLine("Resizing:");
    state.report.WriteLine(
        Substitute("min X;Y;Z = {0};{1};{2}",
                   {FormatInt(box.minX), FormatInt(box.minY), FormatInt(box.minZ)}));
    state.report.WriteLine(
        Substitute("max X;Y;Z = {0};{1};{2}",
                   {FormatInt(box.maxX), FormatInt(box.maxY), FormatInt(box.maxZ)}));
    state.cx = prepared.cx;
    state.cy = prepared.cy;
    state.cz = prepared.cz;
}

}  // namespace

StepResult LoadVolumeStep(RunState& state, std::ostream& console, LabelImages labels) {
    const std::string& path = state.settings.IN;
    PrintLine(console, Substitute("Trying to open file {0}", {path}));
    InputVolume input = LoadInput(path, VolumeCrop::ToPhase, &console, labels);
    state.isPlanar = input.isPlanar;
    state.inputW = input.inputW;
    state.inputH = input.inputH;
    state.inputZ = input.inputZ;
    if (!input.refusal.empty()) {
        return Refuse(state, console, input.refusal);
    }
    state.phase = std::move(input.phase);
    TakeVolume(state, input.prepared);
    return StepResult::Continue;
}

StepResult PrepareInputVolume(RunState& state, std::ostream& console, LabelImages labels) {
    PreparedVolume prepared = PrepareVolume(
        state.phase, VolumeCrop::ToPhase, [&console] { PrintLine(console, "Pre-processing"); },
        labels);
    if (prepared.check != VolumeCheck::Ready) {
        return Refuse(state, console, PrepareRefusal(state.settings.IN, prepared, state.phase));
    }
    TakeVolume(state, prepared);
    return StepResult::Continue;
}

InputRasterVolume ReadInputVolume(const std::string& path, LabelImages labels) {
    InputVolume input = LoadInput(path, VolumeCrop::None, nullptr, labels);
    return {std::move(input.refusal), input.isPlanar, std::move(input.phase),
            input.prepared.hasMask};
}

}  // namespace tort
