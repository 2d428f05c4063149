#include "io/output_rasters.h"

#include <algorithm>
#include <new>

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

// An output that could not get the memory it needs is one that failed, like a full disk.
OutputResult NoMemoryFor(const std::string& target) {
    return {OutputStatus::Failed, target, "not enough memory"};
}

// Writes `raster` into `target` as a 2D raster of its first slice (planar runs) or as a 3D
// raster, straight from its array.
template <typename T>
OutputResult SaveForRun(const F3DTModel<T>& raster, bool isPlanar, const std::string& target,
                        ExistingFile existing) {
    try {
        OutputFile file;
        if (file.Open(target, existing)) {
            const RasterHeader header =
                isPlanar ? RasterHeader{RasterTypeCodes<T>::k2D, raster.W, raster.H, 1}
                         : RasterHeader{RasterTypeCodes<T>::k3D, raster.W, raster.H, raster.Z};
            (void)WriteRasterData(file, header, raster.Data.get());
            (void)file.Commit();
        }
        return file.Result();
    } catch (const std::bad_alloc&) {
        return NoMemoryFor(target);
    }
}

}  // namespace

std::string PerPointFileName(PerPointKind kind, int pointNumber, const std::string& fileDirSave,
                             const std::string& fileName) {
    return fileDirSave + fileName + Suffix(kind) + std::to_string(pointNumber) + ".fda";
}

template <typename T>
OutputResult WritePerPointRaster(PerPointKind kind, int pointNumber, const std::string& fileDirSave,
                                 const std::string& fileName, bool isPlanar,
                                 const F3DTModel<T>& raster) {
    return SaveForRun(raster, isPlanar, PerPointFileName(kind, pointNumber, fileDirSave, fileName),
                      ExistingFile::Keep);
}

std::optional<Axis> PreviewAxis(int axe3D) {
    switch (axe3D) {
        case 0:
            return Axis::Z;
        case 1:
            return Axis::Y;
        case 2:
            return Axis::X;
        default:
            return std::nullopt;
    }
}

F2DTModel<double> PreviewSlice(const F3DTModel<double>& current,
                               const F3DTModel<unsigned char>& phase, int plane,
                               std::optional<Axis> axis) {
    return PreviewSlice([&](int v, int, int, int) { return current(v); }, phase, plane, axis);
}

F2DTModel<double> PreviewSlice(const VoxelValue& current, const F3DTModel<unsigned char>& phase,
                               int plane, std::optional<Axis> axis) {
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
    if (!axis) {
        Resize(slice, 1, 1);
        slice(0) = 0.0;
        return slice;
    }
    switch (*axis) {
        case Axis::Z: {
            const int p = std::clamp(plane, 0, z - 1);
            Resize(slice, w, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    slice(y, x) = coded(x, y, p);
                }
            }
            break;
        }
        case Axis::Y: {
            const int p = std::clamp(plane, 0, h - 1);
            Resize(slice, z, w);
            for (int x = 0; x < w; ++x) {
                for (int zz = 0; zz < z; ++zz) {
                    slice(x, zz) = coded(x, p, zz);
                }
            }
            break;
        }
        case Axis::X: {
            const int p = std::clamp(plane, 0, w - 1);
            Resize(slice, h, z);
            for (int zz = 0; zz < z; ++zz) {
                for (int y = 0; y < h; ++y) {
                    slice(zz, y) = coded(p, y, zz);
                }
            }
            break;
        }
    }
    return slice;
}

OutputResult WritePreviewSlice(const F3DTModel<double>& current,
                               const F3DTModel<unsigned char>& phase, int plane,
                               std::optional<Axis> axis, const std::string& outPrev) {
    return WritePreviewSlice([&](int v, int, int, int) { return current(v); }, phase, plane, axis,
                             outPrev);
}

OutputResult WritePreviewSlice(const VoxelValue& current, const F3DTModel<unsigned char>& phase,
                               int plane, std::optional<Axis> axis, const std::string& outPrev) {
    try {
        return WritePreviewSlice(PreviewSlice(current, phase, plane, axis), outPrev);
    } catch (const std::bad_alloc&) {
        return NoMemoryFor(outPrev);
    }
}

OutputResult WritePreviewSlice(const F2DTModel<double>& slice, const std::string& outPrev) {
    try {
        OutputFile file;
        if (file.Open(outPrev, ExistingFile::Replace)) {
            (void)WriteRasterData(file, RasterHeader{RasterTypeCode::Double2D, slice.W, slice.H, 1},
                                  slice.Data.get());
            (void)file.Commit();
        }
        return file.Result();
    } catch (const std::bad_alloc&) {
        return NoMemoryFor(outPrev);
    }
}

OutputResult WriteFinalMap(const F3DTModel<double>& mean, bool isPlanar, const std::string& out) {
    return SaveForRun(mean, isPlanar, out, ExistingFile::Replace);
}

template OutputResult WritePerPointRaster(PerPointKind, int, const std::string&, const std::string&,
                                          bool, const F3DTModel<unsigned char>&);
template OutputResult WritePerPointRaster(PerPointKind, int, const std::string&, const std::string&,
                                          bool, const F3DTModel<double>&);

}  // namespace tort
