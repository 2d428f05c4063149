// The input raster through the volume step (type probe, loaders, intensity census, phase
// mapping and crop): any bytes end in a cropped phase volume or in one ERROR line.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "app/volume_step.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tort::RunState state;
    state.settings.IN = tort::fuzz::InputFile(data, size, "in.fda");
    std::ostringstream console;
    if (tort::LoadVolumeStep(state, console) == tort::StepResult::Continue) {
        const long long voxels = static_cast<long long>(state.W) * state.H * state.Z;
        if (voxels != state.phase.Size() || voxels <= 0 ||
            static_cast<std::size_t>(voxels) > size) {
            __builtin_trap();
        }
        if (state.hasMask && state.mask.Size() != state.phase.Size()) {
            __builtin_trap();
        }
    } else if (console.str().find("ERROR") == std::string::npos) {
        __builtin_trap();  // a refusal always says why
    }
    return 0;
}
