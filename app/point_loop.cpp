#include "app/point_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/progress.h"
#include "distance/chamfer.h"
#include "distance/path_map.h"
#include "distance/settled_distance.h"
#include "distance/worker_pool.h"
#include "io/output_rasters.h"
#include "io/parameter_file.h"
#include "io/text_format.h"

namespace tort {
namespace {

constexpr const char* kPairHeader =
    "(x_n; y_n; z_n); (x_m; y_m; z_m); geodesic distance; Euclidean distance; morphological "
    "tortuosity";

struct Voxel {
    int x = 0;
    int y = 0;
    int z = 0;
};

Voxel Coordinates(const RunState& state, int u) {
    Voxel v;
    XYZfromU(u, state.W, state.H, v.x, v.y, v.z);
    return v;
}

// Draws the union of the descent paths from every point that point i reaches onto `target`,
// with `value`. Each walk marks its voxels directly: no raster per walk.
template <typename T>
void DrawPathsToPoint(const RunState& state, int i, const F3DTModel<double>& geodesic,
                      F3DTModel<T>& target, T value) {
    for (int j = 0; j < state.pointCount; ++j) {
        const int uj = state.points(j);
        if (j == i || geodesic(uj) == 0.0) {
            continue;
        }
        DrawPath3D(target, value, geodesic, state.phase, uj);
    }
}

// A distance read from a map that may still hold the marker of unreached voxels.
double Reached(double d) { return d == kUnreachedDistance ? 0.0 : d; }

// Where the tortuosity of each voxel goes: `Reached(v, t)` for the voxels the point reaches,
// `Unreached(v)` for the others, in voxel order within each range of rows.
template <typename Count>
struct SumSink {
    double* sum;
    Count* count;
    void Reached(int v, double t) {
        count[v] = static_cast<Count>(count[v] + 1);
        sum[v] += t;
    }
    void Unreached(int) {}
};

struct PackSink {
    const unsigned char* phase;
    double* next;  ///< where the next phase voxel's value goes
    void Reached(int, double t) { *next++ = t; }
    void Unreached(int v) {
        if (phase[v] != 0) {
            *next++ = kNotReached;
        }
    }
};

}  // namespace

struct PointWork::Impl {
    Impl(const RunState& state, std::ostream& diagnostics)
        : state_(state),
          diagnostics_(diagnostics),
          n_(state.pointCount),
          engine_(std::make_unique<SettledDistance>(state.W, state.H, state.Z, state.threads,
                                                    state.spacing.value_or(VoxelSpacing{}))) {}

    WorkerPool& Pool() { return engine_->Pool(); }

    // Reference distance of voxel v at (x, y, z) from point i at (sx, sy, sz).
    double ReferenceAt(int v, int x, int y, int z, const Voxel& s) const {
        return fromTable_ ? freeDistances_.At(x, y, z, s.x, s.y, s.z) : Reached(reference_(v));
    }

    void GeodesicMap(int i) {
        // The per-point maps keep their arrays from one point to the next: every sample is
        // written anew for each point, and the volume is not allocated and faulted in again.
        const int ui = state_.points(i);
        // Without a mask and with settled transforms the reference distances come from the
        // run's table of distances without obstacles instead of a map per point.
        fromTable_ = settle_ && !state_.hasMask && !state_.spacing;
        if (fromTable_ && !hasFreeDistances_) {
            // Built once, at the first point in the phase.
            freeDistances_.Build(state_.W, state_.H, state_.Z);
            hasFreeDistances_ = true;
        }
        GeodesicMap(state_.phase, ui, geodesic_);
    }

    void ReferenceMap(int i) {
        const int ui = state_.points(i);
        if (state_.hasMask) {
            GeodesicMap(state_.mask, ui, reference_);
        } else if (state_.spacing) {
            // The same weighted metric without obstacles: the engine without a domain.
            const int seeds[] = {ui};
            engine_->Compute(nullptr, seeds, reference_, Unreached::Marker);
        } else if (!fromTable_) {
            F3DTModel<unsigned char>& seed = SeedRaster(ui);
            (void)DistanceRaster(seed, reference_, state_.iterationCap, state_.weightChoice,
                                 diagnostics_);
            seed(ui) = 0;
        }
    }

    void Row(int i, std::span<double> geodesic, std::span<double> reference) const {
        const Voxel vi = Coordinates(state_, state_.points(i));
        for (int j = 0; j < n_; ++j) {
            const auto k = static_cast<std::size_t>(j);
            if (j == i) {
                geodesic[k] = 0.0;
                reference[k] = 0.0;
                continue;
            }
            const int uj = state_.points(j);
            const Voxel vj = Coordinates(state_, uj);
            geodesic[k] = Reached(geodesic_(uj));
            reference[k] = ReferenceAt(uj, vj.x, vj.y, vj.z, vi);
        }
    }

    // Whether the point's whole tortuosity map is kept for a per-point file.
    bool KeepsCurrentMap() const { return state_.settings.savePerPts && state_.settings.Tor3DMapS; }

    // Hands the tortuosity map of the in-phase point i to the sinks `makeSink(first row)`
    // gives (and into the current map when a file needs it), clears the unreached marker from
    // the geodesic map, and returns the map maximum. Voxels are independent, so the rows are
    // shared among threads.
    template <typename MakeSink>
    double Accumulate(int i, const MakeSink& makeSink) {
        const int ui = state_.points(i);
        const Voxel vi = Coordinates(state_, ui);
        const bool keep = KeepsCurrentMap();
        if (keep && (current_.W != state_.W || current_.H != state_.H || current_.Z != state_.Z)) {
            Resize(current_, state_.W, state_.H, state_.Z);
        }
        std::vector<double> maxima(static_cast<std::size_t>(Pool().Size()), 0.0);
        Pool().ForRanges(std::int64_t{state_.H} * state_.Z,
                         [&](int part, std::int64_t first, std::int64_t last) {
                             auto sink = makeSink(first);
                             maxima[static_cast<std::size_t>(part)] =
                                 AccumulateRows(first, last, ui, vi, keep, sink);
                         });
        return *std::max_element(maxima.begin(), maxima.end());
    }

    // The rows [first, last) of Accumulate; returns their maximum.
    template <typename Sink>
    double AccumulateRows(std::int64_t first, std::int64_t last, int ui, const Voxel& vi, bool keep,
                          Sink& sink) {
        const int w = state_.W;
        const int h = state_.H;
        double* geodesic = geodesic_.begin();
        double* current = keep ? current_.begin() : nullptr;
        double maximum = 0.0;
        for (std::int64_t row = first; row < last; ++row) {
            const int z = static_cast<int>(row / h);
            const int y = static_cast<int>(row - std::int64_t{z} * h);
            const int rowStart = static_cast<int>(row) * w;
            // Along the row only the offset in x changes.
            const int dy = std::abs(y - vi.y);
            const int dz = std::abs(z - vi.z);
            const int a = std::min(dy, dz);
            const int b = std::max(dy, dz);
            for (int x = 0; x < w; ++x) {
                const int v = rowStart + x;
                double g = geodesic[v];
                if (g == kUnreachedDistance) {
                    g = 0.0;
                    geodesic[v] = 0.0;
                }
                double t = 0.0;
                if (g != 0.0 || v == ui) {
                    const double e = fromTable_ ? freeDistances_.InRow(std::abs(x - vi.x), a, b)
                                                : Reached(reference_(v));
                    if (e != 0.0) {
                        t = g / e;
                    }
                    if (v == ui) {
                        t = 1.0;
                    }
                    sink.Reached(v, t);
                } else {
                    sink.Unreached(v);
                }
                if (keep) {
                    current[v] = t;
                }
                if (t > maximum) {
                    maximum = t;
                }
            }
        }
        return maximum;
    }

    // Tortuosity of voxel v at (x, y, z) in the current map of the in-phase point at ui, s.
    double CurrentAt(int ui, const Voxel& s, int v, int x, int y, int z) const {
        const double g = geodesic_(v);
        if (g == 0.0 && v != ui) {
            return 0.0;
        }
        if (v == ui) {
            return 1.0;
        }
        const double e = ReferenceAt(v, x, y, z, s);
        return e != 0.0 ? g / e : 0.0;
    }

    // The seed raster of the scans: 255 at `seed`, 0 elsewhere (the caller clears it after).
    F3DTModel<unsigned char>& SeedRaster(int seed) {
        if (seed_.W != state_.W || seed_.H != state_.H || seed_.Z != state_.Z) {
            Resize(seed_, state_.W, state_.H, state_.Z);
            Fill(seed_, static_cast<unsigned char>(0));
        }
        seed_(seed) = 255;
        return seed_;
    }

    // Geodesic map from voxel `seed` through the nonzero voxels of `domain`: swept once when
    // the run lets the transforms settle (the same map, faster; unreached voxels keep the
    // marker until the map is read), otherwise scanned up to the cap.
    void GeodesicMap(const F3DTModel<unsigned char>& domain, int seed, F3DTModel<double>& map) {
        if (settle_ || state_.spacing) {
            const int seeds[] = {seed};
            engine_->Compute(&domain, seeds, map, Unreached::Marker);
        } else {
            F3DTModel<unsigned char>& raster = SeedRaster(seed);
            (void)GeodesicDistanceRaster(domain, raster, map, state_.iterationCap,
                                         state_.weightChoice, diagnostics_);
            raster(seed) = 0;
        }
    }

    std::optional<OutputResult> WriteInPhaseFile(int i, double maximum) {
        const RunSettings& s = state_.settings;
        const int p = i + 1;
        if (s.Tor3DMapS && !s.path) {
            return WritePerPointRaster(PerPointKind::TorMap, p, s.FileDirSave, s.FileName,
                                       state_.isPlanar, current_);
        } else if (!s.Tor3DMapS && s.path) {
            F3DTModel<unsigned char> paths(state_.W, state_.H, state_.Z);
            Fill(paths, static_cast<unsigned char>(0));
            DrawPathsToPoint(state_, i, geodesic_, paths, static_cast<unsigned char>(255));
            return WritePerPointRaster(PerPointKind::Paths, p, s.FileDirSave, s.FileName,
                                       state_.isPlanar, paths);
        } else if (s.Tor3DMapS && s.path) {
            // Drawn over the current map itself: the preview reads the maps, not this raster.
            DrawPathsToPoint(state_, i, geodesic_, current_, 10.0 * maximum);
            return WritePerPointRaster(PerPointKind::TorMapPaths, p, s.FileDirSave, s.FileName,
                                       state_.isPlanar, current_);
        }
        return std::nullopt;
    }

    std::optional<OutputResult> WritePointOutFile(int i) {
        const RunSettings& s = state_.settings;
        if (!(s.savePerPts && (s.Tor3DMapS || s.path))) {
            return std::nullopt;
        }
        // The all-zero current map, written as doubles whatever the kind.
        if (current_.W != state_.W || current_.H != state_.H || current_.Z != state_.Z) {
            Resize(current_, state_.W, state_.H, state_.Z);
        }
        Pool().ForRanges(current_.Size(), [&](int, std::int64_t begin, std::int64_t end) {
            std::fill(current_.begin() + begin, current_.begin() + end, 0.0);
        });
        const PerPointKind kind = s.Tor3DMapS && s.path ? PerPointKind::TorMapPaths
                                  : s.Tor3DMapS         ? PerPointKind::TorMap
                                                        : PerPointKind::Paths;
        return WritePerPointRaster(kind, i + 1, s.FileDirSave, s.FileName, state_.isPlanar,
                                   current_);
    }

    // The preview slice reads the point's maps at the slice's voxels: the current map is not
    // held whole unless a per-point file needs it.
    F2DTModel<double> Preview(int i, bool inPhase, int plane, int axis) const {
        const int ui = state_.points(i);
        const Voxel s = Coordinates(state_, ui);
        return PreviewSlice([&](int v, int x, int y,
                                int z) { return inPhase ? CurrentAt(ui, s, v, x, y, z) : 0.0; },
                            state_.phase, plane, axis);
    }

    const RunState& state_;
    std::ostream& diagnostics_;
    const int n_;
    // The sweep and the table give the maps of the "Euclidean" transforms once settled, so
    // they stand in for the scans only when the run lets the scans settle.
    const bool settle_ = state_.iterationCap == std::numeric_limits<int>::max() &&
                         state_.weightChoice == "Euclidean";
    bool fromTable_ = false;
    std::unique_ptr<SettledDistance> engine_;
    FreeDistanceTable freeDistances_;
    bool hasFreeDistances_ = false;
    F3DTModel<double> geodesic_;
    F3DTModel<double> reference_;    ///< with a mask, or when the scans are run
    F3DTModel<double> current_;      ///< only for per-point files
    F3DTModel<unsigned char> seed_;  ///< for the scans; all 0 between points
};

PointWork::PointWork(const RunState& state, std::ostream& diagnostics)
    : impl_(std::make_unique<Impl>(state, diagnostics)) {}
PointWork::~PointWork() = default;

bool PointWork::InPhase(int i) const { return impl_->state_.phase(impl_->state_.points(i)) != 0; }
void PointWork::GeodesicMap(int i) { impl_->GeodesicMap(i); }
void PointWork::ReferenceMap(int i) { impl_->ReferenceMap(i); }
void PointWork::Row(int i, std::span<double> geodesic, std::span<double> reference) const {
    impl_->Row(i, geodesic, reference);
}
double PointWork::AddToSums(int i, PointLoopResults& results) {
    if (results.narrow) {
        return impl_->Accumulate(i, [&](std::int64_t) {
            return SumSink<std::uint8_t>{results.sum.begin(), results.narrowCount.begin()};
        });
    }
    return impl_->Accumulate(i, [&](std::int64_t) {
        return SumSink<std::uint16_t>{results.sum.begin(), results.count.begin()};
    });
}
double PointWork::PackTortuosities(int i, std::span<const std::int64_t> rowPhaseStart,
                                   double* packed) {
    const unsigned char* phase = impl_->state_.phase.begin();
    return impl_->Accumulate(i, [&](std::int64_t firstRow) {
        return PackSink{phase, packed + rowPhaseStart[static_cast<std::size_t>(firstRow)]};
    });
}
std::optional<OutputResult> PointWork::WriteInPhaseFile(int i, double maximum) {
    return impl_->WriteInPhaseFile(i, maximum);
}
std::optional<OutputResult> PointWork::WritePointOutFile(int i) {
    return impl_->WritePointOutFile(i);
}
F2DTModel<double> PointWork::Preview(int i, bool inPhase, int plane, int axis) const {
    return impl_->Preview(i, inPhase, plane, axis);
}
WorkerPool& PointWork::Pool() { return impl_->Pool(); }

std::vector<std::int64_t> RowPhaseStarts(const F3DTModel<unsigned char>& phase) {
    const std::int64_t rows = std::int64_t{phase.H} * phase.Z;
    std::vector<std::int64_t> starts(static_cast<std::size_t>(rows + 1), 0);
    const unsigned char* data = phase.begin();
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t inRow = 0;
        for (int x = 0; x < phase.W; ++x) {
            inRow += data[row * phase.W + x] != 0 ? 1 : 0;
        }
        starts[static_cast<std::size_t>(row + 1)] = starts[static_cast<std::size_t>(row)] + inRow;
    }
    return starts;
}

PointReporter::PointReporter(RunState& state, PointLoopResults& results, std::ostream& console)
    : state_(state), results_(results), console_(console), n_(state.pointCount) {
    Resize(results_.geodesic, n_, n_);
    Resize(results_.reference, n_, n_);
    results_.pointsOut = 0;
}

namespace {

std::string Num(int v) { return FormatInt(v); }

std::string Progress(const char* pattern, int p, int n) {
    return Substitute(pattern, {Num(p), Num(n)});
}

}  // namespace

void PointReporter::PairHeader() {
    if (state_.settings.distTorPair) {
        state_.report.WriteLine(kPairHeader);
    }
}

void PointReporter::Started(int i) {
    PrintLine(console_, Progress("Point {0}/{1}", i + 1, n_));
    ReportPointStarted(state_.progress, i + 1, n_);
}

void PointReporter::Geodesic(int i) {
    PrintLine(console_, Progress("Geodesic Distance Transform ({0}/{1})", i + 1, n_));
}

void PointReporter::Reference(int i) {
    PrintLine(console_, Progress(state_.hasMask ? "Geodesic Distance Transform in Mask ({0}/{1})"
                                                : "Euclidean Distance Transform ({0}/{1})",
                                 i + 1, n_));
}

void PointReporter::PerPointFile(const std::optional<OutputResult>& result) {
    // Reported once for the run, by the first file: a missing folder would otherwise give a
    // line per point.
    if (result) {
        state_.outputFailures.Note(*result, console_, "per-point maps");
    }
}

void PointReporter::Preview(const OutputResult& result) {
    state_.outputFailures.Note(result, console_);
}

void PointReporter::CurrentMap(int i) {
    PrintLine(console_, Progress("3D current map of tortuosities ({0}/{1})", i + 1, n_));
}

void PointReporter::Display(int i) {
    PrintLine(console_, Progress("Display: slice of the 3D current map of tortuosities ({0}/{1})",
                                 i + 1, n_));
}

void PointReporter::Row(int i, std::span<const double> geodesic,
                        std::span<const double> reference) {
    const Voxel vi = Coordinates(state_, state_.points(i));
    const std::string& separator = state_.decimalSeparator;
    for (int j = 0; j < n_; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const int index = i * n_ + j;
        const double g = geodesic[k];
        const double e = reference[k];
        results_.geodesic(index) = g;
        results_.reference(index) = e;
        if (state_.settings.distTorPair && j > i) {
            const Voxel vj = Coordinates(state_, state_.points(j));
            const double tortuosity = g != 0.0 && e != 0.0 ? g / e : 0.0;
            state_.report.WriteLine(
                Substitute("{0};{1};{2};{3};{4};{5};{6};{7};{8}",
                           {Num(vi.x), Num(vi.y), Num(vi.z), Num(vj.x), Num(vj.y), Num(vj.z),
                            FormatDouble(g, separator), FormatDouble(e, separator),
                            FormatDouble(tortuosity, separator)}));
        }
    }
}

void PointReporter::PointOut(int i) {
    const int p = i + 1;
    PrintLine(console_, Substitute("{0}/{1} points out ({2}/{3})",
                                   {Num(results_.pointsOut), Num(n_), Num(p), Num(n_)}));
    results_.pointsOut += 1;

    const Voxel vi = Coordinates(state_, state_.points(i));
    for (int j = 0; j < n_; ++j) {
        const int index = i * n_ + j;
        results_.geodesic(index) = 0.0;
        results_.reference(index) = 0.0;
        if (state_.settings.distTorPair && j > i) {
            const Voxel vj = Coordinates(state_, state_.points(j));
            state_.report.WriteLine(
                Substitute("{0};{1};{2};{3};{4};{5};0;0;0",
                           {Num(vi.x), Num(vi.y), Num(vi.z), Num(vj.x), Num(vj.y), Num(vj.z)}));
        }
    }
    PrintLine(console_, Progress("3D maps of morphological tortuosities ({0}/{1})", p, n_));
}

void NextPreviewPlane(RunState& state, int& plane, int& axis) {
    plane = 0;
    axis = 0;
    if (state.isPlanar) {
        return;
    }
    // A file that cannot be loaded keeps the previous plane and axis.
    pugi::xml_document reloaded;
    if (LoadParameterDocument(state.parameterPath, reloaded)) {
        state.parameters.reset(reloaded);
        state.settings.Plan3D = GetIntFromTagAttribute(state.parameters, "Plan3D", "Value");
        state.settings.Axe3D = GetIntFromTagAttribute(state.parameters, "Axe3D", "Value");
    }
    plane = state.settings.Plan3D;
    axis = state.settings.Axe3D;
}

void SizeSums(const RunState& state, PointLoopResults& results, WorkerPool& pool) {
    Resize(results.sum, state.W, state.H, state.Z);
    results.narrow = state.pointCount < 256;
    if (results.narrow) {
        Resize(results.narrowCount, state.W, state.H, state.Z);
    } else {
        Resize(results.count, state.W, state.H, state.Z);
    }
    pool.ForRanges(results.sum.Size(), [&](int, std::int64_t begin, std::int64_t end) {
        std::fill(results.sum.begin() + begin, results.sum.begin() + end, 0.0);
        if (results.narrow) {
            std::fill(results.narrowCount.begin() + begin, results.narrowCount.begin() + end,
                      std::uint8_t{0});
        } else {
            std::fill(results.count.begin() + begin, results.count.begin() + end, std::uint16_t{0});
        }
    });
}

void PointLoopPhase(RunState& state, PointLoopResults& results, std::ostream& console) {
    PointReporter reporter(state, results, console);
    reporter.PairHeader();
    PointWork work(state, console);
    const int n = state.pointCount;
    SizeSums(state, results, work.Pool());

    std::vector<double> geodesicRow(static_cast<std::size_t>(n));
    std::vector<double> referenceRow(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        reporter.Started(i);
        const bool inPhase = work.InPhase(i);
        if (inPhase) {
            reporter.Geodesic(i);
            work.GeodesicMap(i);
            reporter.Reference(i);
            work.ReferenceMap(i);
            work.Row(i, geodesicRow, referenceRow);
            reporter.Row(i, geodesicRow, referenceRow);
            reporter.CurrentMap(i);
            const double maximum = work.AddToSums(i, results);
            if (state.settings.savePerPts) {
                reporter.PerPointFile(work.WriteInPhaseFile(i, maximum));
            }
        } else {
            reporter.PointOut(i);
            reporter.PerPointFile(work.WritePointOutFile(i));
        }
        reporter.Display(i);
        int plane = 0;
        int axis = 0;
        NextPreviewPlane(state, plane, axis);
        reporter.Preview(
            WritePreviewSlice(work.Preview(i, inPhase, plane, axis), state.settings.OUTPREV));
    }
}

}  // namespace tort
