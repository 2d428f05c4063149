// Cost of putting outputs in place safely (temporary file, flush to storage, rename) against
// the plain write that deletes the old file and writes under the real name, at user sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "containers/raster.h"
#include "io/output_rasters.h"
#include "io/raster_file.h"

namespace {

using tort::F3DTModel;

std::string BenchFile(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("tort_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

F3DTModel<double> MeanMap(int side) {
    F3DTModel<double> map(side, side, side);
    for (int v = 0; v < map.Size(); ++v) {
        map(v) = 1.0 + static_cast<double>(v % 97) / 97.0;
    }
    return map;
}

void BM_FinalMapSafeWrite(benchmark::State& state) {
    const F3DTModel<double> map = MeanMap(static_cast<int>(state.range(0)));
    const std::string path = BenchFile("safe.fda");
    for (auto _ : state) {
        const tort::OutputResult r = tort::WriteFinalMap(map, false, path);
        benchmark::DoNotOptimize(r.status);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(map.Size()) * 8);
}
BENCHMARK(BM_FinalMapSafeWrite)->Arg(128)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FinalMapPlainWrite(benchmark::State& state) {
    const F3DTModel<double> map = MeanMap(static_cast<int>(state.range(0)));
    const std::string path = BenchFile("plain.fda");
    for (auto _ : state) {
        std::remove(path.c_str());
        benchmark::DoNotOptimize(tort::SaveF3DT(map, path));
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(map.Size()) * 8);
}
BENCHMARK(BM_FinalMapPlainWrite)->Arg(128)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PreviewSafeWrite(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const F3DTModel<double> map = MeanMap(side);
    F3DTModel<unsigned char> phase(side, side, side);
    tort::Fill(phase, static_cast<unsigned char>(255));
    const std::string path = BenchFile("preview.fda");
    for (auto _ : state) {
        const tort::OutputResult r =
            tort::WritePreviewSlice(map, phase, side / 2, tort::Axis::Z, path);
        benchmark::DoNotOptimize(r.status);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_PreviewSafeWrite)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
