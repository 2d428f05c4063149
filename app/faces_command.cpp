#include "app/faces_command.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <system_error>

#include "app/command_line.h"
#include "app/face_summary.h"
#include "app/image_input.h"
#include "app/option_table.h"
#include "app/phase_choice.h"
#include "app/run_state.h"
#include "app/spacing.h"
#include "app/volume_step.h"
#include "distance/worker_pool.h"
#include "io/json_text.h"
#include "io/output_file.h"
#include "io/raster_file.h"
#include "io/text_format.h"
#include "measure/phase_rule.h"

namespace tort {
namespace {

constexpr std::string_view kFacesUsageBody = R"(
Tortuosity of the phase from one face of the volume to the opposite one, along an axis.

  IN             the image: a raster file (.fda), a TIFF file or a folder of TIFF slices,
                 .npy, .mha/.mhd; with 2 values the nonzero voxels are the phase, with 3 or
                 4 the values other than 0 and 255 (as a run reads them)
  --axis A       x, y or z: the inlet is the phase on the first slice along A, the outlet
                 the phase on the last slice; all: the three axes in turn, with a table of
                 them printed and written to PREFIX_summary.csv
  --phase V      the phase is the voxels equal to V (default: the rule above)
  --spacing S    voxel size SX,SY,SZ (default: the image's, else 1,1,1): a step weighs the
                 Euclidean length of its displacement, sqrt(dx^2 SX^2 + dy^2 SY^2 + dz^2 SZ^2)
  --out PREFIX   output names (default: IN without its extension, then _faces_ and the axis;
                 with --axis all, IN without its extension and _faces, each axis's files
                 then named PREFIX_x..., PREFIX_y..., PREFIX_z...)
  --threads N    worker threads (default: every core)
  --force        replace existing outputs
  --help         print this text

d_in and d_out are the geodesic distances inside the phase (26 neighbours) from the whole
inlet and from the whole outlet; L = (n - 1) x the spacing along the axis, n the number of
slices. Outputs, each written completely or not at all:
  PREFIX.txt      this summary for people (also printed)
  PREFIX.json     the same for scripts
  PREFIX_map.fda  (d_in + d_out) / L on voxels reached from both faces, 0 elsewhere (double)
  PREFIX_din.fda  d_in, 0 at the inlet and where the inlet does not reach (double)
The outlet tortuosity is d_in / L on the outlet voxels reached from the inlet; a sample
whose faces no path joins does not percolate and has no outlet tortuosity.

Exit value: 0 done, 1 input refused or output not written, 2 wrong command line.
)";

std::optional<FaceAxis> ParseAxis(std::string_view text) {
    if (text == "x") {
        return FaceAxis::X;
    }
    if (text == "y") {
        return FaceAxis::Y;
    }
    if (text == "z") {
        return FaceAxis::Z;
    }
    return std::nullopt;
}

constexpr std::array<OptionSpec, 6> kFacesOptions = {{
    {"--axis", true},
    {"--spacing", true},
    {"--out", true},
    {"--threads", true},
    {"--phase", true},
    {"--force", false},
}};

FacesArguments FacesUsage(std::string problem) {
    FacesArguments a;
    a.action = FacesArguments::Action::Usage;
    a.problem = std::move(problem);
    return a;
}

// The phase of the input as a run maps it, at the input's own size: the faces are those of
// the raster, not of the phase's bounding box that the run crops to. Empty `refusal` on
// success; otherwise the run's one-line reason.
struct LoadedPhase {
    F3DTModel<unsigned char> phase;
    bool isPlanar = false;
    VoxelSize voxelSize;  ///< as the image states it
    std::string refusal;
};

// The phase of an image read through the image formats: the voxels equal to `value`, or
// else the phase of a run's rule on its values.
LoadedPhase ReadPhaseImage(const std::string& path, const std::optional<double>& value) {
    LoadedPhase loaded;
    CommandImage image;
    if (!ReadCommandImage(path, image, loaded.refusal)) {
        return loaded;
    }
    loaded.isPlanar = image.volume.isPlanar;
    loaded.voxelSize = image.info.voxelSize;
    if (value) {
        const bool any =
            std::visit([&](const auto& r) { return SelectPhase(r, *value, loaded.phase); },
                       image.volume.samples);
        if (!any) {
            loaded.refusal = "no voxel equals " + PhaseValueText(*value);
        }
        return loaded;
    }
    const std::optional<std::string> refusal = std::visit(
        [&](const auto& r) { return CodeRunInput(r, PhaseChoice{}, nullptr, loaded.phase); },
        image.volume.samples);
    if (refusal) {
        loaded.refusal = *refusal;
        return loaded;
    }
    FDTModel<unsigned char> census;
    const int intensities = TakeCensus(loaded.phase, census);
    if (intensities < 2 || intensities > kMaxIntensities) {
        loaded.refusal = FormatInt(intensities) +
                         " distinct values, where a run takes 2 to 4: name the phase with "
                         "--phase V";
        return loaded;
    }
    F3DTModel<unsigned char> mask;
    MapPhaseAndMask(loaded.phase, mask, IsMaskInput(intensities));
    return loaded;
}

LoadedPhase LoadPhase(const std::string& path, const std::optional<double>& phaseValue) {
    // Raster files go through the run's own reader, with its messages, as they always did.
    if (phaseValue || ImageFormatOf(path, false).value_or(FileFormat::Tiff) != FileFormat::Raster) {
        return ReadPhaseImage(path, phaseValue);
    }
    LoadedPhase loaded;
    auto state = std::make_unique<RunState>();
    state->settings.IN = path;
    std::ostringstream console;
    if (LoadVolumeStep(*state, console) == StepResult::Stop) {
        // The step prints its progress lines and ends with the ERROR line of the refusal.
        std::string text = console.str();
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        loaded.refusal = text.substr(text.find_last_of('\n') + 1);
        if (loaded.refusal.empty()) {
            loaded.refusal = "the input cannot be read";
        }
        return loaded;
    }
    loaded.isPlanar = state->isPlanar;
    F3DTModel<unsigned char>& full = loaded.phase;
    Resize(full, state->inputW, state->inputH, state->inputZ);
    Fill(full, static_cast<unsigned char>(0));
    for (int z = 0; z < state->Z; ++z) {
        for (int y = 0; y < state->H; ++y) {
            std::copy_n(&state->phase(z, y, 0), state->W,
                        &full(z + state->minZ, y + state->minY, state->minX));
        }
    }
    return loaded;
}

// Writes `raster` as a double raster file, 2D for a planar input, and finishes the file: false
// when a sample did not reach it.
bool WriteMap(const F3DTModel<double>& raster, bool isPlanar, OutputFile& file) {
    const RasterHeader header =
        isPlanar ? RasterHeader{RasterTypeCodes<double>::k2D, raster.W, raster.H, 1}
                 : RasterHeader{RasterTypeCodes<double>::k3D, raster.W, raster.H, raster.Z};
    (void)WriteRasterData(file, header, raster.Data.get());
    return file.Finish();
}

bool WriteText(const std::string& text, OutputFile& file) {
    (void)file.Write(text.data(), text.size());
    return file.Finish();
}

std::string ExistsLine(const std::string& target) {
    return "'" + target + "' exists; add --force to replace it";
}

std::string NotRegularLine(const std::string& target) {
    return "cannot write '" + target + "': something other than a regular file stands there";
}

// The line for an output that could not be opened beside its target.
std::string OpenFailureLine(const OutputFile& file) {
    switch (file.Status()) {
        case OutputStatus::Kept:
            return ExistsLine(file.Target());
        case OutputStatus::Refused:
            return NotRegularLine(file.Target());
        case OutputStatus::Written:
        case OutputStatus::Failed:
            break;
    }
    std::filesystem::path folder = std::filesystem::path(file.Target()).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    return "cannot write in the folder '" + folder.string() + "': " + file.Error();
}

// The line for an output whose bytes could not all be written.
std::string WriteFailureLine(const OutputFile& file) {
    return "cannot write '" + file.Target() + "': " + file.Error();
}

// The line for an output that could not be moved onto its target.
std::string PlaceFailureLine(const OutputResult& result) {
    switch (result.status) {
        case OutputStatus::Kept:
            return ExistsLine(result.path);
        case OutputStatus::Refused:
            return NotRegularLine(result.path);
        case OutputStatus::Written:
        case OutputStatus::Failed:
            break;
    }
    return "cannot write '" + result.path + "': " + result.error;
}

// Why the outputs cannot go to `prefix` + their suffixes, or empty: the prefix itself must not
// be a folder, device, FIFO or socket (the outputs would land beside it, in its folder), and
// that folder must be a folder of files, not of devices or of the system's own entries.
std::string PrefixRefusal(const std::string& prefix) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            return "--out '" + prefix + "' is a folder; give a prefix of file names, such as '" +
                   (std::filesystem::path(prefix) / "sample").string() + "'";
        }
        return "--out '" + prefix + "' is " + NonRegularKind(prefix) +
               "; give a prefix of file names in a folder";
    }
    std::filesystem::path folder = std::filesystem::path(prefix).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const std::filesystem::path resolved = ResolvedPath(folder.string());
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
        return {};  // a missing folder is named when the outputs are opened
    }
    if (!S_ISDIR(st.st_mode)) {
        return "cannot write in '" + folder.string() + "': it is not a folder";
    }
    struct statfs fs {};
    const bool systemFolder = ::statfs(resolved.c_str(), &fs) == 0 &&
                              (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC ||
                               fs.f_type == DEVPTS_SUPER_MAGIC || fs.f_type == CGROUP_SUPER_MAGIC ||
                               fs.f_type == CGROUP2_SUPER_MAGIC || fs.f_type == DEBUGFS_MAGIC);
    const std::string text = resolved.string();
    // /dev/shm is the one folder of files under /dev.
    const bool devices =
        text == "/dev" || (text.starts_with("/dev/") && !text.starts_with("/dev/shm"));
    if (systemFolder || devices) {
        return "cannot write in '" + folder.string() +
               "': it is a folder of devices or of the system's entries, not of files";
    }
    return {};
}

// The four files of one axis: the JSON and text summaries and the two maps.
std::array<std::string, 4> AxisTargets(const std::string& prefix) {
    return {prefix + ".json", prefix + ".txt", prefix + "_map.fda", prefix + "_din.fda"};
}

// Whether the output name `target` denotes the input file `input`.
bool IsSameFile(const std::string& input, const std::string& target) {
    std::error_code ec;
    return std::filesystem::exists(target, ec) && std::filesystem::equivalent(input, target, ec);
}

}  // namespace

FacesArguments ParseFacesArguments(const std::vector<std::string>& args) {
    ReadArguments read;
    if (const std::optional<std::string> problem = ReadOptions(args, kFacesOptions, read)) {
        return FacesUsage(*problem);
    }
    FacesArguments a;
    if (read.help) {
        a.action = FacesArguments::Action::Help;
        return a;
    }
    if (read.positional.size() > 1) {
        return FacesUsage("one input only: '" + read.positional[0] + "' and '" +
                          read.positional[1] + "'");
    }
    if (const std::string* v = read.Value("--axis")) {
        if (*v == "all") {
            a.allAxes = true;
        } else if (const std::optional<FaceAxis> axis = ParseAxis(*v)) {
            a.axis = *axis;
        } else {
            return FacesUsage("--axis '" + *v + "' is not x, y, z or all");
        }
    }
    if (const std::string* v = read.Value("--spacing")) {
        const std::optional<VoxelSpacing> spacing = ParseSpacing(*v);
        if (!spacing) {
            return FacesUsage("--spacing '" + *v +
                              "' is not three numbers SX,SY,SZ from 1e-100 to 1e100");
        }
        a.spacing = *spacing;
    }
    if (const std::string* v = read.Value("--out")) {
        if (v->empty()) {
            return FacesUsage("--out needs a prefix");
        }
        a.prefix = *v;
    }
    if (const std::string* v = read.Value("--threads")) {
        const std::optional<int> threads = ParseThreadCount(*v);
        if (!threads) {
            return FacesUsage("--threads '" + *v + "' is not a whole number of at least 1");
        }
        a.threads = *threads;
    }
    if (const std::string* v = read.Value("--phase")) {
        a.phase = ParseFiniteNumber(*v);
        if (!a.phase) {
            return FacesUsage("--phase '" + *v + "' is not a number");
        }
    }
    a.force = read.Has("--force");
    a.hasSpacing = read.Has("--spacing");
    if (read.positional.empty()) {
        return FacesUsage("the input raster IN is missing");
    }
    a.input = read.positional[0];
    if (!read.Has("--axis")) {
        return FacesUsage("--axis is missing");
    }
    return a;
}

std::string DefaultAllAxesPrefix(const std::string& input) {
    // A folder of slices named with its trailing separator names the files beside it.
    std::filesystem::path path(input);
    while (!path.empty() && !path.has_filename()) {
        path = path.parent_path();
    }
    const std::filesystem::path stem = path.parent_path() / path.stem();
    return stem.string() + "_faces";
}

std::string DefaultFacesPrefix(const std::string& input, FaceAxis axis) {
    return DefaultAllAxesPrefix(input) + "_" + std::string(AxisName(axis));
}

std::string FacesUsageText(const std::string& program) {
    return "Usage: " + program +
           " faces IN --axis x|y|z|all [--phase V] [--spacing SX,SY,SZ] [--out PREFIX] "
           "[--threads N] [--force]\n" +
           std::string(kFacesUsageBody);
}

int RunFacesCommand(const std::string& program, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& errors) {
    const std::string name = ProgramName(program);
    const FacesArguments a = ParseFacesArguments(args);
    if (a.action == FacesArguments::Action::Help) {
        out << FacesUsageText(name);
        out.flush();
        return 0;
    }
    if (a.action == FacesArguments::Action::Usage) {
        errors << name << " faces: " << a.problem << "\n\n" << FacesUsageText(name);
        errors.flush();
        return kUsageExit;
    }
    const auto fail = [&](const std::string& line) {
        errors << name << " faces: " << line << '\n';
        errors.flush();
        return 1;
    };

    const std::vector<FaceAxis> axes =
        a.allAxes ? std::vector<FaceAxis>{FaceAxis::X, FaceAxis::Y, FaceAxis::Z}
                  : std::vector<FaceAxis>{a.axis};
    const std::string prefix = a.prefix    ? *a.prefix
                               : a.allAxes ? DefaultAllAxesPrefix(a.input)
                                           : DefaultFacesPrefix(a.input, a.axis);
    const auto axisPrefix = [&](FaceAxis axis) {
        return a.allAxes ? prefix + "_" + std::string(AxisName(axis)) : prefix;
    };
    if (const std::string refusal = PrefixRefusal(prefix); !refusal.empty()) {
        return fail(refusal);
    }
    const std::string summaryCsv = prefix + "_summary.csv";
    std::vector<std::string> allTargets;
    for (const FaceAxis axis : axes) {
        for (const std::string& target : AxisTargets(axisPrefix(axis))) {
            allTargets.push_back(target);
        }
    }
    if (a.allAxes) {
        allTargets.push_back(summaryCsv);
    }
    const ExistingFile existing = a.force ? ExistingFile::Replace : ExistingFile::Keep;
    std::string error;
    for (const std::string& target : allTargets) {
        if (IsSameFile(a.input, target)) {
            return fail("the output '" + target +
                        "' would replace the input; choose another --out");
        }
        // A name that cannot even be looked at is reported when its file is opened below.
        switch (CheckOutputName(target, existing, error)) {
            case OutputStatus::Kept:
                return fail(ExistsLine(target));
            case OutputStatus::Refused:
                return fail(NotRegularLine(target));
            case OutputStatus::Written:
            case OutputStatus::Failed:
                break;
        }
    }

    try {
        auto start = std::chrono::steady_clock::now();
        LoadedPhase loaded = LoadPhase(a.input, a.phase);
        if (!loaded.refusal.empty()) {
            return fail("cannot use '" + a.input + "': " + loaded.refusal);
        }
        const F3DTModel<unsigned char>& phase = loaded.phase;
        const MeasureSpacing measured = ChooseSpacing(
            a.hasSpacing ? std::optional<VoxelSpacing>(a.spacing) : std::nullopt, loaded.voxelSize);
        const VoxelSpacing spacing = measured.spacing.value_or(VoxelSpacing{1.0, 1.0, 1.0});
        std::vector<FaceAxis> used;
        for (const FaceAxis axis : axes) {
            if (SlicesAlong(axis, phase.W, phase.H, phase.Z) >= 2) {
                used.push_back(axis);
            } else if (!a.allAxes) {
                return fail("cannot use '" + a.input + "': it has a single slice along " +
                            std::string(AxisName(axis)) +
                            ", so the inlet and the outlet are the same plane");
            }
            // With --axis all, a 2D image has no faces along z: that axis is left out.
        }
        // The temporary files are made before the maps are computed, so that a folder that
        // cannot take the outputs is named at once rather than after the work.
        OutputFileSet outputs;
        std::vector<OutputFile*> files;
        std::vector<std::string> targets;
        for (const FaceAxis axis : used) {
            for (const std::string& target : AxisTargets(axisPrefix(axis))) {
                targets.push_back(target);
            }
        }
        if (a.allAxes) {
            targets.push_back(summaryCsv);
        }
        for (const std::string& target : targets) {
            files.push_back(&outputs.Add(target, existing));
            if (!files.back()->IsOpen()) {
                return fail(OpenFailureLine(*files.back()));
            }
        }

        const int threads = CapThreadCount(a.threads, name + " faces", errors);
        std::vector<FaceSummary> summaries;
        std::vector<std::string> texts;
        for (std::size_t k = 0; k < used.size(); ++k) {
            const FaceAxis axis = used[k];
            const std::string pre = axisPrefix(axis);
            OutputFile* const* axisFiles = &files[4 * k];
            F3DTModel<double> map;
            F3DTModel<double> din;
            const FaceSummary summary =
                ComputeFaceTortuosity(phase, axis, spacing, threads, map, din);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string text = FaceSummaryText(summary, a.input, seconds, measured.unit);
            if (!WriteText(FaceSummaryJson(summary, a.input, seconds, measured.unit),
                           *axisFiles[0])) {
                return fail(WriteFailureLine(*axisFiles[0]));
            }
            if (!WriteText(text, *axisFiles[1])) {
                return fail(WriteFailureLine(*axisFiles[1]));
            }
            if (!WriteMap(map, loaded.isPlanar, *axisFiles[2])) {
                return fail(WriteFailureLine(*axisFiles[2]));
            }
            if (!WriteMap(din, loaded.isPlanar, *axisFiles[3])) {
                return fail(WriteFailureLine(*axisFiles[3]));
            }
            summaries.push_back(summary);
            texts.push_back(text);
            start = std::chrono::steady_clock::now();
        }
        loaded.phase = F3DTModel<unsigned char>();
        const std::optional<std::string>& unit = measured.unit;
        if (a.allAxes && !WriteText(FaceAxesCsv(summaries, unit), *files.back())) {
            return fail(WriteFailureLine(*files.back()));
        }
        const OutputResult placed = outputs.Commit();
        if (placed.status != OutputStatus::Written) {
            return fail(PlaceFailureLine(placed));
        }
        if (a.allAxes) {
            out << FaceAxesTable(summaries, a.input, unit);
            out << "Written: " << summaryCsv << " and, per axis, " << prefix
                << "_AXIS.txt, .json, _map.fda, _din.fda\n";
        } else {
            out << texts.front();
            out << "Written: " << targets[1] << ", " << targets[0] << ", " << targets[2] << ", "
                << targets[3] << '\n';
        }
        out.flush();
        return 0;
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for '" + a.input + "'");
    } catch (const ThreadStartFailure& failure) {
        return fail("cannot start " + std::to_string(failure.Asked()) + " threads, only " +
                    std::to_string(failure.Started()) + " (" + failure.Reason() +
                    "); ask for fewer with --threads");
    }
}

}  // namespace tort
