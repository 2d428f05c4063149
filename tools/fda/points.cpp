// fda points: a point file of starting points on the phase of an input raster.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "io/text_format.h"
#include "io/volume.h"
#include "tools/fda/command.h"
#include "tools/fda/command_files.h"
#include "tools/fda/phase_points.h"

namespace tort {
namespace {

constexpr std::string_view kPointsHelp =
    R"(Usage: fda points IN OUT --count N [--seed S] [--force]
       fda points IN OUT --grid STEP [--force]

Writes a point file for the IN2 parameter of the tortuosity tool: one line "X;Y;Z" per point,
ended by CR LF, in the coordinates of the input raster IN (from 0; Z is 0 for a 2D image).
Every point lies on the phase of IN as the tortuosity tool finds it:
  2 distinct values        the phase is the nonzero voxels
  3 or 4 distinct values   a mask input: the phase is the voxels whose value is neither 0
                           nor 255 (255 marks the rest of the mask, 0 lies outside it)
IN must hold u8 or i32 samples; like the tool, fda points keeps the low 8 bits of i32 ones.
  --count N    N different phase voxels drawn at random; the same --seed (default 1) gives
               the same points on every machine
  --grid STEP  the phase voxels of a regular grid of spacing STEP that starts at STEP/2 on
               every axis (in the middle of an axis shorter than that)
Points are listed in scan order: x fastest, then y, then z.
)";

std::optional<Failure> RunPoints(const CommandSpec& spec, const Args& args, std::ostream& out) {
    const std::string& in = args.positional[0];
    const std::string& target = args.positional[1];
    const std::string* countText = args.Value("--count");
    const std::string* gridText = args.Value("--grid");
    if ((countText == nullptr) == (gridText == nullptr)) {
        return Usage(spec, "give either --count N or --grid STEP");
    }
    if (gridText != nullptr && args.Value("--seed") != nullptr) {
        return Usage(spec, "--seed goes with --count, not with --grid");
    }
    std::optional<int> count;
    std::optional<int> step;
    std::uint64_t seed = 1;
    if (countText != nullptr) {
        count = ParseInt32(*countText);
        if (!count || *count <= 0) {
            return Usage(spec, "--count '" + *countText + "' is not a positive integer");
        }
        if (std::optional<Failure> f = ParseSeed(spec, args, seed)) {
            return f;
        }
    } else {
        step = ParseInt32(*gridText);
        if (!step || *step <= 0) {
            return Usage(spec, "--grid '" + *gridText + "' is not a positive integer");
        }
    }
    std::string error;
    if (std::optional<Failure> f = CheckOutputFree(target, args, {in})) {
        return f;
    }
    Input input;
    if (std::optional<Failure> f = LoadInput(spec, in, args, false, input)) {
        return f;
    }
    const Volume& volume = input.volume;
    PhaseCensus census;
    if (!FindPhase(volume, census, error)) {
        return FileFailure(in, error);
    }
    std::vector<VoxelPoint> points;
    if (count) {
        if (!RandomPhasePoints(volume, census, *count, seed, points, error)) {
            return FileFailure(in, error);
        }
    } else {
        GridPhasePoints(volume, census, *step, points);
        if (points.empty()) {
            return FileFailure(in, "no point of the grid of step " + FormatInt(*step) +
                                       " falls on the phase; use a smaller --grid");
        }
    }
    const std::string text = PointFileText(points);
    if (std::optional<Failure> written =
            WriteTextStaged(target, text, OverwriteOf(args), InputFiles(in, input))) {
        return *written;
    }
    out << "wrote " << target << ": " << points.size() << " points on the phase ("
        << (census.isMask ? "values other than 0 and 255" : "nonzero voxels") << ", "
        << census.phaseCount << " voxels) of " << in << "\n";
    return std::nullopt;
}

}  // namespace

const Command& PointsCommand() {
    static const Command command{
        {"points", kPointsHelp, 2, "IN OUT", {"--count", "--seed", "--grid"}, true}, RunPoints};
    return command;
}

}  // namespace tort
