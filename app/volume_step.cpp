#include "app/volume_step.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/input_words.h"
#include "app/step_exit.h"
#include "io/file_handle.h"
#include "io/raster_file.h"
#include "io/text_format.h"
#include "measure/bounds.h"
#include "measure/center_of_mass.h"
#include "measure/phase_rule.h"

namespace tort {
namespace {

enum class StreamResult { Done, Failed };

// Census of a raster that is too big to hold, read from the file in chunks instead of being
// loaded: the run refuses such a raster anyway, but its intensity checks come first. An int
// sample counts by its low 8 bits, the first byte of its little-endian encoding. Reading
// stops once more than four values are seen, since the raster is then refused whatever
// follows. The file is known to hold every sample its header announces.
StreamResult StreamCensus(const std::string& path, const RasterHeader& header,
                          FDTModel<unsigned char>& census) {
    const auto bytesPerSample = static_cast<std::uint64_t>(header.SampleBytes());
    const std::uint64_t sampleBytes = static_cast<std::uint64_t>(header.w) *
                                      static_cast<std::uint64_t>(header.h) *
                                      static_cast<std::uint64_t>(header.z) * bytesPerSample;
    FilePtr in = OpenFile(path, "rb");
    if (!in || std::fseek(in.get(), header.HeaderBytes(), SEEK_SET) != 0) {
        return StreamResult::Failed;
    }
    if (census.N != kCensusSize) {
        Resize(census, kCensusSize);
    }
    Fill(census, 0);
    constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;  // a multiple of 1 and 4
    std::vector<char> chunk(kChunkBytes);
    std::vector<char> previous(kChunkBytes);
    bool hasPrevious = false;
    int seen = 0;
    const auto headerBytes = static_cast<std::uint64_t>(header.HeaderBytes());
    const int fd = fileno(in.get());
    for (std::uint64_t done = 0; done < sampleBytes && seen <= kMaxIntensities;) {
        // The holes of a sparse file read as zeros: the sample at a hole counts 0 and the
        // reading resumes at the first sample that starts where data starts again, so that a
        // header announcing a terabyte over a hole is not read byte by byte. `done` stays a
        // whole number of samples.
        const auto at = static_cast<off_t>(headerBytes + done);
        const off_t data = lseek(fd, at, SEEK_DATA);
        if ((data < 0 && errno == ENXIO) || data > at) {
            if (census(0) == 0) {
                census(0) = 1;
                ++seen;
            }
            if (data < 0) {
                break;  // a hole up to the end of the file
            }
            const std::uint64_t next = static_cast<std::uint64_t>(data) - headerBytes;
            done = (next + bytesPerSample - 1) / bytesPerSample * bytesPerSample;
            continue;
        }
        if (std::fseek(in.get(), static_cast<long>(headerBytes + done), SEEK_SET) != 0) {
            return StreamResult::Failed;
        }
        const std::uint64_t n = std::min(sampleBytes - done, kChunkBytes);
        if (std::fread(chunk.data(), 1, n, in.get()) != n) {
            return StreamResult::Failed;
        }
        done += n;
        // A chunk equal to the one before holds no new value: uniform stretches such as
        // background slabs cost one comparison instead of a look at every sample.
        if (hasPrevious && std::memcmp(chunk.data(), previous.data(), n) == 0) {
            continue;
        }
        for (std::uint64_t i = 0; i < n; i += bytesPerSample) {
            unsigned char& entry = census(static_cast<unsigned char>(chunk[i]));
            if (entry == 0) {
                entry = 1;
                ++seen;
            }
        }
        chunk.swap(previous);
        hasPrevious = true;
    }
    return StreamResult::Done;
}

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

// Outcome of reading the input raster: the console line of a refusal (empty when the raster
// was read), and whether the raster was too big to hold so that only its census was taken.
struct ReadOutcome {
    std::string refusal;
    bool censusOnly = false;
};

// Loading steps: existence, type code, planar flag, reading (int samples reduced to their
// low 8 bits) into state.phase, and the input dimensions.
ReadOutcome ReadInputRaster(RunState& state, std::ostream& console) {
    const std::string& path = state.settings.IN;
    if (!FileExists(path)) {
        return {Substitute("ERROR FILE: DOES NOT EXIST '{0}'", {path})};
    }
    const auto readProblem = [&path](RasterLoadProblem problem) {
        return Substitute("ERROR FILE: PROBLEM TO READ '{0}'", {path}) +
               RasterProblemDetail(path, problem, FileNamed::Already);
    };
    const auto wrongType = [&path](RasterLoadProblem problem) {
        return "ERROR FILE: MUST BE UNSIGNED CHAR OR INT, AND NOT RGB" +
               RasterProblemDetail(path, problem, FileNamed::NotYet);
    };
    // A name that cannot be opened as a regular file (a FIFO, a folder, no permission) is a
    // read problem, found without waiting on it.
    if (std::string why; !OpenRegularFile(path, &why)) {
        const std::string detail = RasterRefusalDetail(path, FileNamed::Already);
        return {Substitute("ERROR FILE: PROBLEM TO READ '{0}'", {path}) +
                (detail.empty() ? " (" + why + ")" : detail)};
    }
    const int code = GetTypeFastDAtA(path);
    state.isPlanar = code == static_cast<int>(RasterTypeCode::UnsignedChar2D) ||
                     code == static_cast<int>(RasterTypeCode::Int2D);
    if (!IsUnsignedCharCode(code) && !IsIntCode(code)) {
        return {wrongType(RasterLoadProblem::Header)};
    }
    if (IsIntCode(code)) {
        PrintLine(console, Substitute("Conversion integer to unsigned char ('{0}')", {path}));
    }
    // The size limit is checked after the intensity checks. A raster announced bigger than
    // the limit is not loaded, only streamed for its census: it would be refused anyway, and
    // beyond 2^31 samples it could not be held at all, so the readers would blame its type.
    // A file shorter than its header announces goes to the reader, which refuses it.
    const std::optional<RasterHeaderInspection> announced = InspectRasterFile(path);
    if (announced && announced->HeaderRead() && announced->header.FitsFile(announced->fileBytes)) {
        const RasterHeader& header = announced->header;
        if (ExceedsVoxelLimit(header.w, header.h, header.z)) {
            if (StreamCensus(path, header, state.census) == StreamResult::Failed) {
                return {readProblem(RasterLoadProblem::ReadFailed)};
            }
            state.inputW = header.w;
            state.inputH = header.h;
            state.inputZ = header.z;
            return {"", true};
        }
    }

    // The unsigned char reader's failures are refusals of the file's type, except a lack of
    // memory or a failed read, which are read problems like the int reader's.
    F3DTModel<unsigned char>& raster = state.phase;
    RasterLoadProblem problem = RasterLoadProblem::None;
    if (IsUnsignedCharCode(code)) {
        if (!LoadFUC_3D(path, raster, console, &problem)) {
            return {problem == RasterLoadProblem::Header ? wrongType(problem)
                                                         : readProblem(problem)};
        }
    } else {
        F3DTModel<int> samples;
        if (!LoadFI_3D(path, samples, console, &problem)) {
            return {readProblem(problem)};
        }
        Resize(raster, samples.W, samples.H, samples.Z);
        std::transform(samples.begin(), samples.end(), raster.begin(),
                       [](int v) { return static_cast<unsigned char>(v); });
    }
    state.inputW = raster.W;
    state.inputH = raster.H;
    state.inputZ = raster.Z;
    return {};
}

StepResult Refuse(RunState& state, std::ostream& console, std::string_view line) {
    state.phase = F3DTModel<unsigned char>();
    state.mask = F3DTModel<unsigned char>();
    state.census = FDTModel<unsigned char>();
    state.hasMask = false;
    return ErrorExit(console, line);
}

// Checks, phase and mask mapping, crop, report lines and centre of mass of the raster in
// state.phase (or, with `censusOnly`, of the census taken of a raster too big to hold).
StepResult PrepareVolume(RunState& state, std::ostream& console, bool censusOnly) {
    F3DTModel<unsigned char>& phase = state.phase;
    int intensities = 0;
    if (censusOnly) {
        intensities = static_cast<int>(std::count(state.census.begin(), state.census.end(), 1));
    } else {
        if (phase.W == 0 || phase.H == 0 || phase.Z == 0) {
            return Refuse(state, console, "ERROR DIMENSION: ONE DIMENSION EQUAL TO ZERO");
        }
        intensities = TakeCensus(phase, state.census);
    }
    if (intensities > kMaxIntensities) {
        return Refuse(state, console, "ERROR IMAGE: MORE THAN 4 INTENSITIES");
    }
    if (intensities < 2) {
        return Refuse(state, console, "ERROR IMAGE: ONLY ONE INTENSITY");
    }
    // Checked before the mapping, which prints nothing, so that a raster over the limit is
    // never given a mask volume.
    if (censusOnly || ExceedsVoxelLimit(phase.W, phase.H, phase.Z)) {
        return Refuse(state, console, "ERROR DIMENSION: IMAGE TOO BIG (MAX=1000^3)");
    }
    state.hasMask = IsMaskInput(intensities);
    MapPhaseAndMask(phase, state.mask, state.hasMask);

    PrintLine(console, "Pre-processing");
    const VoxelBox box = PhaseBounds(phase);
    state.minX = box.minX;
    state.minY = box.minY;
    state.minZ = box.minZ;
    state.W = box.W();
    state.H = box.H();
    state.Z = box.Z();
    state.voxelCount = static_cast<long long>(state.W) * state.H * state.Z;
    CutToBox(phase, box.minX, box.minY, box.minZ, state.W, state.H, state.Z);
    if (state.hasMask) {
        CutToBox(state.mask, box.minX, box.minY, box.minZ, state.W, state.H, state.Z);
    }

    state.report.WriteLine("Resizing:");
    state.report.WriteLine(
        Substitute("min X;Y;Z = {0};{1};{2}",
                   {FormatInt(box.minX), FormatInt(box.minY), FormatInt(box.minZ)}));
    state.report.WriteLine(
        Substitute("max X;Y;Z = {0};{1};{2}",
                   {FormatInt(box.maxX), FormatInt(box.maxY), FormatInt(box.maxZ)}));

    state.cx = 0.0;
    state.cy = 0.0;
    state.cz = 0.0;
    (void)CenterOfMass(phase, state.cx, state.cy, state.cz);
    return StepResult::Continue;
}

}  // namespace

bool ExceedsVoxelLimit(int w, int h, int z) {
    if (w <= 0 || h <= 0 || z <= 0) {
        return false;
    }
    // w*h < 2^62 fits; once it is within the limit, multiplying by z < 2^31 still fits.
    const long long wh = static_cast<long long>(w) * h;
    return wh > kMaxVoxelCount || wh * z > kMaxVoxelCount;
}

StepResult LoadVolumeStep(RunState& state, std::ostream& console) {
    const std::string& path = state.settings.IN;
    PrintLine(console, Substitute("Trying to open file {0}", {path}));

    ReadOutcome read;
    try {
        read = ReadInputRaster(state, console);
    } catch (const std::bad_alloc&) {
        read = {Substitute("ERROR FILE: PROBLEM TO READ '{0}'", {path}) +
                RasterProblemDetail(path, RasterLoadProblem::NoMemory, FileNamed::Already)};
    }
    if (!read.refusal.empty()) {
        return Refuse(state, console, read.refusal);
    }
    return PrepareVolume(state, console, read.censusOnly);
}

StepResult PrepareInputVolume(RunState& state, std::ostream& console) {
    return PrepareVolume(state, console, false);
}

}  // namespace tort
