// The point file: any bytes end either in a table of points inside the phase volume or in
// one ERROR line, never in a crash or a point outside the volume.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "app/points_step.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tort::fuzz::InputFile(data, size, "points.txt");
    tort::RunState state;
    state.settings.IN2 = path;
    state.minX = 2;
    state.minY = 1;
    state.minZ = 0;
    state.W = 7;
    state.H = 5;
    state.Z = 3;
    std::ostringstream console;
    int lines = 0;
    if (!tort::GetLinesNumber(lines, path, console)) {
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (tort::ReadPointLines(in, lines, state, console) == tort::StepResult::Continue) {
        for (int i = 0; i < state.pointCount; ++i) {
            if (state.points(i) < 0 || state.points(i) >= state.W * state.H * state.Z) {
                __builtin_trap();
            }
        }
    } else if (console.str().find("ERROR") == std::string::npos) {
        __builtin_trap();  // a refusal always says why
    }
    return 0;
}
