#include "app/point_loop.h"

#include <limits>
#include <string>

#include "app/console.h"
#include "app/progress.h"
#include "distance/chamfer.h"
#include "distance/path_map.h"
#include "distance/settled_distance.h"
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

// Re-reads the preview plane and axis; a file that cannot be loaded keeps the previous ones.
void RefreshPreviewSettings(RunState& state) {
    pugi::xml_document reloaded;
    if (!LoadParameterDocument(state.parameterPath, reloaded)) {
        return;
    }
    state.parameters.reset(reloaded);
    state.settings.Plan3D = GetIntFromTagAttribute(state.parameters, "Plan3D", "Value");
    state.settings.Axe3D = GetIntFromTagAttribute(state.parameters, "Axe3D", "Value");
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

class PointLoop {
public:
    PointLoop(RunState& state, PointLoopResults& results, std::ostream& console)
        : state_(state), results_(results), console_(console), n_(state.pointCount) {}

    void Run() {
        if (state_.settings.distTorPair) {
            state_.report.WriteLine(kPairHeader);
        }
        Resize(results_.sum, state_.W, state_.H, state_.Z);
        Fill(results_.sum, 0.0);
        Resize(results_.count, state_.W, state_.H, state_.Z);
        Fill(results_.count, 0);
        Resize(results_.geodesic, n_, n_);
        Resize(results_.reference, n_, n_);
        results_.pointsOut = 0;

        for (int i = 0; i < n_; ++i) {
            RunPoint(i);
        }
    }

private:
    std::string Num(int v) const { return FormatInt(v); }
    std::string Num(double v) const { return FormatDouble(v, state_.decimalSeparator); }
    std::string Progress(const char* pattern, int p) const {
        return Substitute(pattern, {Num(p), Num(n_)});
    }

    void RunPoint(int i) {
        const int p = i + 1;
        PrintLine(console_, Progress("Point {0}/{1}", p));
        ReportPointStarted(state_.progress, p, n_);
        // The per-point rasters keep their arrays from one point to the next: every sample is
        // written anew for each point, and the volume is not allocated and faulted in again.
        F3DTModel<double>& current = current_;
        if (current.W != state_.W || current.H != state_.H || current.Z != state_.Z) {
            Resize(current, state_.W, state_.H, state_.Z);
        }
        if (state_.phase(state_.points(i)) != 0) {
            RunInPhasePoint(i, current);
        } else {
            RunPointOut(i, current);
        }
        WritePreview(p, current);
    }

    void RunInPhasePoint(int i, F3DTModel<double>& current) {
        const int p = i + 1;
        const int ui = state_.points(i);
        const Voxel vi = Coordinates(state_, ui);
        F3DTModel<double>& geodesic = geodesic_;
        // Without a mask and with settled transforms the reference distances come from the
        // run's table of distances without obstacles instead of a map per point.
        F3DTModel<double> reference;
        const bool fromTable = settle_ && !state_.hasMask;
        if (fromTable && !hasFreeDistances_) {
            // Built once, at the first point in the phase.
            freeDistances_.Build(state_.W, state_.H, state_.Z);
            hasFreeDistances_ = true;
        }
        auto referenceAt = [&](int v, int x, int y, int z) {
            return fromTable ? freeDistances_.At(x, y, z, vi.x, vi.y, vi.z) : reference(v);
        };
        {
            F3DTModel<unsigned char>& seed = seed_;
            if (seed.W != state_.W || seed.H != state_.H || seed.Z != state_.Z) {
                Resize(seed, state_.W, state_.H, state_.Z);
                Fill(seed, static_cast<unsigned char>(0));
            }
            seed(ui) = 255;
            PrintLine(console_, Progress("Geodesic Distance Transform ({0}/{1})", p));
            GeodesicMap(state_.phase, seed, geodesic);
            if (state_.hasMask) {
                PrintLine(console_, Progress("Geodesic Distance Transform in Mask ({0}/{1})", p));
                GeodesicMap(state_.mask, seed, reference);
            } else {
                PrintLine(console_, Progress("Euclidean Distance Transform ({0}/{1})", p));
                if (!fromTable) {
                    (void)DistanceRaster(seed, reference, state_.iterationCap, state_.weightChoice,
                                         console_);
                }
            }
            seed(ui) = 0;
        }

        for (int j = 0; j < n_; ++j) {
            const int index = i * n_ + j;
            if (j == i) {
                results_.geodesic(index) = 0.0;
                results_.reference(index) = 0.0;
                continue;
            }
            const int uj = state_.points(j);
            const Voxel vj = Coordinates(state_, uj);
            const double g = geodesic(uj);
            const double e = referenceAt(uj, vj.x, vj.y, vj.z);
            results_.geodesic(index) = g;
            results_.reference(index) = e;
            if (state_.settings.distTorPair && j > i) {
                const double tortuosity = g != 0.0 && e != 0.0 ? g / e : 0.0;
                state_.report.WriteLine(
                    Substitute("{0};{1};{2};{3};{4};{5};{6};{7};{8}",
                               {Num(vi.x), Num(vi.y), Num(vi.z), Num(vj.x), Num(vj.y), Num(vj.z),
                                Num(g), Num(e), Num(tortuosity)}));
            }
        }

        PrintLine(console_, Progress("3D current map of tortuosities ({0}/{1})", p));
        double maximum = 0.0;
        int v = 0;
        for (int z = 0; z < state_.Z; ++z) {
            for (int y = 0; y < state_.H; ++y) {
                for (int x = 0; x < state_.W; ++x, ++v) {
                    double t = 0.0;
                    if (geodesic(v) != 0.0 || v == ui) {
                        results_.count(v) += 1;
                        const double e = referenceAt(v, x, y, z);
                        if (e != 0.0) {
                            t = geodesic(v) / e;
                        }
                        if (v == ui) {
                            t = 1.0;
                        }
                        results_.sum(v) += t;
                    }
                    current(v) = t;
                    if (t > maximum) {
                        maximum = t;
                    }
                }
            }
        }
        reference = F3DTModel<double>();

        if (state_.settings.savePerPts) {
            WriteInPhaseFile(i, current, geodesic, maximum);
        }
    }

    // Geodesic map from `seed` through the nonzero voxels of `domain`: swept once when the run
    // lets the transforms settle (the same map, faster), otherwise scanned up to the cap.
    void GeodesicMap(const F3DTModel<unsigned char>& domain, const F3DTModel<unsigned char>& seed,
                     F3DTModel<double>& map) {
        if (settle_) {
            SettledGeodesicDistance(domain, seed, map);
        } else {
            (void)GeodesicDistanceRaster(domain, seed, map, state_.iterationCap,
                                         state_.weightChoice, console_);
        }
    }

    void WriteInPhaseFile(int i, const F3DTModel<double>& current,
                          const F3DTModel<double>& geodesic, double maximum) {
        const RunSettings& s = state_.settings;
        const int p = i + 1;
        if (s.Tor3DMapS && !s.path) {
            NotePerPoint(WritePerPointRaster(PerPointKind::TorMap, p, s.FileDirSave, s.FileName,
                                             state_.isPlanar, current));
        } else if (!s.Tor3DMapS && s.path) {
            F3DTModel<unsigned char> paths(state_.W, state_.H, state_.Z);
            Fill(paths, static_cast<unsigned char>(0));
            DrawPathsToPoint(state_, i, geodesic, paths, static_cast<unsigned char>(255));
            NotePerPoint(WritePerPointRaster(PerPointKind::Paths, p, s.FileDirSave, s.FileName,
                                             state_.isPlanar, paths));
        } else if (s.Tor3DMapS && s.path) {
            F3DTModel<double> combined(state_.W, state_.H, state_.Z);
            std::copy(current.begin(), current.end(), combined.begin());
            DrawPathsToPoint(state_, i, geodesic, combined, 10.0 * maximum);
            NotePerPoint(WritePerPointRaster(PerPointKind::TorMapPaths, p, s.FileDirSave,
                                             s.FileName, state_.isPlanar, combined));
        }
    }

    void RunPointOut(int i, F3DTModel<double>& current) {
        const int p = i + 1;
        PrintLine(console_, Substitute("{0}/{1} points out ({2}/{3})",
                                       {Num(results_.pointsOut), Num(n_), Num(p), Num(n_)}));
        results_.pointsOut += 1;

        const Voxel vi = Coordinates(state_, state_.points(i));
        for (int j = 0; j < n_; ++j) {
            const int index = i * n_ + j;
            results_.geodesic(index) = 0.0;
            results_.reference(index) = 0.0;
            const Voxel vj = Coordinates(state_, state_.points(j));
            if (state_.settings.distTorPair && j > i) {
                state_.report.WriteLine(
                    Substitute("{0};{1};{2};{3};{4};{5};0;0;0",
                               {Num(vi.x), Num(vi.y), Num(vi.z), Num(vj.x), Num(vj.y), Num(vj.z)}));
            }
        }

        PrintLine(console_, Progress("3D maps of morphological tortuosities ({0}/{1})", p));
        Fill(current, 0.0);

        const RunSettings& s = state_.settings;
        if (s.savePerPts && (s.Tor3DMapS || s.path)) {
            const PerPointKind kind = s.Tor3DMapS && s.path ? PerPointKind::TorMapPaths
                                      : s.Tor3DMapS         ? PerPointKind::TorMap
                                                            : PerPointKind::Paths;
            NotePerPoint(
                WritePerPointRaster(kind, p, s.FileDirSave, s.FileName, state_.isPlanar, current));
        }
    }

    void WritePreview(int p, const F3DTModel<double>& current) {
        PrintLine(console_,
                  Progress("Display: slice of the 3D current map of tortuosities ({0}/{1})", p));
        int plane = 0;
        int axis = 0;
        if (!state_.isPlanar) {
            RefreshPreviewSettings(state_);
            plane = state_.settings.Plan3D;
            axis = state_.settings.Axe3D;
        }
        state_.outputFailures.Note(
            WritePreviewSlice(current, state_.phase, plane, axis, state_.settings.OUTPREV),
            console_);
    }

    // Per-point files that cannot be written are reported once for the run, by the first one:
    // a missing folder would otherwise give a line per point.
    void NotePerPoint(const OutputResult& result) {
        state_.outputFailures.Note(result, console_, "per-point maps");
    }

    RunState& state_;
    PointLoopResults& results_;
    std::ostream& console_;
    const int n_;
    // The sweep and the table give the maps of the "Euclidean" transforms once settled, so
    // they stand in for the scans only when the run lets the scans settle.
    const bool settle_ = state_.iterationCap == std::numeric_limits<int>::max() &&
                         state_.weightChoice == "Euclidean";
    FreeDistanceTable freeDistances_;
    bool hasFreeDistances_ = false;
    F3DTModel<double> current_;
    F3DTModel<double> geodesic_;
    F3DTModel<unsigned char> seed_;  ///< all 0 between points
};

}  // namespace

void PointLoopPhase(RunState& state, PointLoopResults& results, std::ostream& console) {
    PointLoop(state, results, console).Run();
}

}  // namespace tort
