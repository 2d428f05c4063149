// Speed of the connected-component labelling.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "measure/labelling.h"
#include "tools/synthetic/synthetic_volume.h"

namespace tort {
namespace {

/// Cube of the given side whose voxels are foreground (255) independently with probability
/// `porosity`.
F3DTModel<unsigned char> MakeRandomCube(int side, double porosity, std::uint64_t seed) {
    F3DTModel<unsigned char> cube(side, side, side);
    SplitMix64 rng(seed);
    for (unsigned char& v : cube) {
        v = rng.Uniform() < porosity ? 255 : 0;
    }
    return cube;
}

void RunLabelling(benchmark::State& state, const F3DTModel<unsigned char>& in) {
    F3DTModel<int> label;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Labelisation(in, label));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{in.Size()});
}

void BM_LabelisationRandomCube(benchmark::State& state) {
    const F3DTModel<unsigned char> in = MakeRandomCube(static_cast<int>(state.range(0)), 0.5, 1);
    RunLabelling(state, in);
}
BENCHMARK(BM_LabelisationRandomCube)->Arg(64)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_LabelisationSphereCube(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    F3DTModel<unsigned char> in;
    MakeBooleanSpheres({.w = side, .h = side, .z = side, .porosity = 0.5, .radius = 4.0, .seed = 1},
                       in);
    RunLabelling(state, in);
}
BENCHMARK(BM_LabelisationSphereCube)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tort
