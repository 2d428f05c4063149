#include "app/driver.h"

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "app/console.h"
#include "app/point_loop.h"
#include "app/points_phase.h"
#include "app/run_state.h"
#include "app/summary.h"
#include "app/volume_phase.h"
#include "io/input_file.h"
#include "io/raster_file.h"
#include "io/text_format.h"

namespace tort {
namespace {

// The phases of a run after the report is open, in order; each returns Stop after printing
// its one error line.
PhaseResult RunPhases(RunState& state, std::ostream& console) {
    if (LoadVolumePhase(state, console) == PhaseResult::Stop) {
        return PhaseResult::Stop;
    }
    if (StartingPointsPhase(state, console) == PhaseResult::Stop) {
        return PhaseResult::Stop;
    }
    PointLoopResults results;
    PointLoopPhase(state, results, console);
    SummaryPhase(state, results, console);
    return PhaseResult::Continue;
}

// Directory of `file` with a trailing separator; the current directory when it has none.
std::string DirectoryOf(const std::string& file) {
    std::filesystem::path parent = std::filesystem::path(file).parent_path();
    if (parent.empty()) {
        parent = std::filesystem::path(".");
    }
    return (parent / "").string();
}

}  // namespace

std::string ParameterFilePath(const std::string& argv0, const std::string& runningExecutable) {
    const std::size_t slash = argv0.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    const std::size_t dot = fileName.find_last_of('.');
    const std::string name =
        dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);

    // The directory keeps its own trailing separator, whichever of the two it is.
    std::string result =
        slash != std::string::npos ? argv0.substr(0, slash + 1) : DirectoryOf(runningExecutable);
    result += name;
    result += "PAR.xml";
    return result;
}

std::string RunningExecutablePath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

int RunTortuosity(const std::string& argv0, std::ostream& console) {
    const std::string parameterPath = ParameterFilePath(argv0, RunningExecutablePath());
    if (!FileExists(parameterPath)) {
        return -1;
    }
    // Something other than a readable regular file (a folder, a FIFO) ends the run with one
    // line, where a file that is not well-formed XML reads as empty.
    if (InputFile probe; !probe.Open(parameterPath)) {
        PrintLine(console, Substitute("ERROR FILE: CANNOT READ PARAMETER FILE '{0}' ({1})",
                                      {parameterPath, probe.Error()}));
        return 0;
    }
    std::unique_ptr<RunState> state;
    try {
        state = std::make_unique<RunState>();
        state->parameterPath = parameterPath;
        // A file that is not well-formed reads as an empty document: every parameter missing.
        (void)LoadParameterDocument(parameterPath, state->parameters);
        state->settings = ReadRunSettings(state->parameters);
        state->decimalSeparator = UserDecimalSeparator();

        if (!state->report.Create(state->settings.Export)) {
            const OutputResult why = state->report.Result();
            std::string line =
                Substitute("ERROR FILE: CANNOT CREATE REPORT '{0}'", {state->settings.Export});
            if (!why.path.empty()) {
                line += " (" + why.error + ")";
            }
            PrintLine(console, line);
            return 0;
        }
        state->report.WriteLine(Substitute("File name: {0}", {state->settings.FileName}));

        state->errorPause = kRunErrorPause;
        state->weightChoice = kRunWeightChoice;
        state->iterationCap = kRunIterationCap;
        state->hasMask = false;
        state->isPlanar = false;

        PrintLine(console, "Image loading");
        state->start = RunClock::now();
        (void)RunPhases(*state, console);
    } catch (const std::bad_alloc&) {
        PrintLine(console, "ERROR MEMORY: NOT ENOUGH MEMORY");
    }
    // A run stopped by an error leaves the report with the lines written so far.
    if (state && state->report.IsOpen()) {
        state->outputFailures.Note(state->report.Close(), console);
    }
    return 0;
}

}  // namespace tort
