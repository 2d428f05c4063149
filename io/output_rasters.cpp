#include "io/output_rasters.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "io/raster_file.h"

namespace tort {
namespace {

const char* Suffix(PerPointKind kind) {
    switch (kind) {
        case PerPointKind::TorMap:
            return "_TorMap_Pt";
        case PerPointKind::Paths:
            return "_Paths_Pt";
        case PerPointKind::TorMapPaths:
            return "_TorMapPaths_Pt";
    }
    return "";
}

// Writes `raster` as a 2D raster of its first slice (planar runs) or as a 3D raster.
template <typename T>
void SaveForRun(const F3DTModel<T>& raster, bool isPlanar, const std::string& path) {
    if (isPlanar) {
        F2DTModel<T> plane;
        Resize(plane, raster.W, raster.H);
        std::copy(raster.begin(), raster.begin() + plane.Size(), plane.begin());
        (void)SaveF2DT(plane, path);
    } else {
        (void)SaveF3DT(raster, path);
    }
}

void RemoveIfPresent(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

std::string PerPointFileName(PerPointKind kind, int pointNumber, const std::string& fileDirSave,
                             const std::string& fileName) {
    return fileDirSave + fileName + Suffix(kind) + std::to_string(pointNumber) + ".fda";
}

template <typename T>
void WritePerPointRaster(PerPointKind kind, int pointNumber, const std::string& fileDirSave,
                         const std::string& fileName, bool isPlanar, const F3DTModel<T>& raster) {
    try {
        const std::string path = PerPointFileName(kind, pointNumber, fileDirSave, fileName);
        if (FileExists(path)) {
            return;
        }
        SaveForRun(raster, isPlanar, path);
    } catch (const std::bad_alloc&) {
        // A per-point file that cannot be written is skipped; the run goes on.
    }
}

F2DTModel<double> PreviewSlice(const F3DTModel<double>& current,
                               const F3DTModel<unsigned char>& phase, int plane, int axis) {
    return PreviewSlice([&](int v, int, int, int) { return current(v); }, phase, plane, axis);
}

F2DTModel<double> PreviewSlice(const VoxelValue& current, const F3DTModel<unsigned char>& phase,
                               int plane, int axis) {
    F2DTModel<double> slice;
    const int w = phase.W;
    const int h = phase.H;
    const int z = phase.Z;
    auto coded = [&](int x, int y, int zz) {
        const int v = (zz * h + y) * w + x;
        if (phase(v) != 255) {
            return 0.98;
        }
        const double value = current(v, x, y, zz);
        return value == 0.0 ? 0.99 : value;
    };
    switch (axis) {
        case 0: {
            const int p = std::clamp(plane, 0, z - 1);
            Resize(slice, w, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    slice(y, x) = coded(x, y, p);
                }
            }
            break;
        }
        case 1: {
            const int p = std::clamp(plane, 0, h - 1);
            Resize(slice, z, w);
            for (int x = 0; x < w; ++x) {
                for (int zz = 0; zz < z; ++zz) {
                    slice(x, zz) = coded(x, p, zz);
                }
            }
            break;
        }
        case 2: {
            const int p = std::clamp(plane, 0, w - 1);
            Resize(slice, h, z);
            for (int zz = 0; zz < z; ++zz) {
                for (int y = 0; y < h; ++y) {
                    slice(zz, y) = coded(p, y, zz);
                }
            }
            break;
        }
        default:
            Resize(slice, 1, 1);
            slice(0) = 0.0;
            break;
    }
    return slice;
}

void WritePreviewSlice(const F3DTModel<double>& current, const F3DTModel<unsigned char>& phase,
                       int plane, int axis, const std::string& outPrev) {
    WritePreviewSlice([&](int v, int, int, int) { return current(v); }, phase, plane, axis,
                      outPrev);
}

void WritePreviewSlice(const VoxelValue& current, const F3DTModel<unsigned char>& phase, int plane,
                       int axis, const std::string& outPrev) {
    try {
        WritePreviewSlice(PreviewSlice(current, phase, plane, axis), outPrev);
    } catch (const std::bad_alloc&) {
        // The slice of this point is then missing; the run goes on.
    }
}

void WritePreviewSlice(const F2DTModel<double>& slice, const std::string& outPrev) {
    try {
        RemoveIfPresent(outPrev);
        (void)SaveF2DT(slice, outPrev);
    } catch (const std::bad_alloc&) {
        // The slice of this point is then missing; the run goes on.
    }
}

void WriteFinalMap(const F3DTModel<double>& mean, bool isPlanar, const std::string& out) {
    try {
        RemoveIfPresent(out);
        SaveForRun(mean, isPlanar, out);
    } catch (const std::bad_alloc&) {
        // The run still ends normally.
    }
}

template void WritePerPointRaster(PerPointKind, int, const std::string&, const std::string&, bool,
                                  const F3DTModel<unsigned char>&);
template void WritePerPointRaster(PerPointKind, int, const std::string&, const std::string&, bool,
                                  const F3DTModel<double>&);

}  // namespace tort
