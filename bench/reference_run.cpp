// The tortuosity run with the straightforward distance transforms: the chamfer scans of every
// map go on until a pass changes nothing, where the tool computes the same settled maps with
// its sweep and its table. The benchmark times it against the tool on the same parameter file
// and checks that both write the same bytes.
//
// Usage: tort_reference_run PARAMETER_FILE [POINTS]
// With POINTS, only the first POINTS starting points are run (for volumes where the scans
// would take hours); the outputs then differ from the tool's.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/point_loop.h"
#include "app/points_step.h"
#include "app/run_state.h"
#include "app/summary.h"
#include "app/volume_step.h"
#include "io/parameter_file.h"
#include "io/text_format.h"

int main(int argc, char** argv) {
    using namespace tort;
    if (argc < 2) {
        std::cerr << "Usage: tort_reference_run PARAMETER_FILE [POINTS]\n";
        return 2;
    }
    auto state = std::make_unique<RunState>();
    state->parameterPath = argv[1];
    if (!LoadParameterDocument(state->parameterPath, state->parameters)) {
        std::cerr << "cannot read '" << state->parameterPath << "'\n";
        return 1;
    }
    state->settings = ReadRunSettings(state->parameters);
    state->decimalSeparator = UserDecimalSeparator();
    state->threads = 1;
    if (!state->report.Create(state->settings.Export)) {
        std::cerr << "cannot create the report '" << state->settings.Export << "'\n";
        return 1;
    }
    state->report.WriteLine(Substitute("File name: {0}", {state->settings.FileName}));
    PrintLine(std::cout, "Image loading");
    state->start = RunClock::now();
    if (LoadVolumeStep(*state, std::cout) == StepResult::Stop ||
        StartingPointsStep(*state, std::cout) == StepResult::Stop) {
        return 1;
    }
    if (argc > 2) {
        state->pointCount = std::min(state->pointCount, std::stoi(argv[2]));
    }
    PointResults results;
    PointLoopStep(*state, results, std::cout, DistanceEngine::Scans);
    SummaryStep(*state, results, std::cout);
    return 0;
}
