#include "io/output_rasters.h"

#include <algorithm>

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

// Writes `raster` into `target` as a 2D raster of its first slice (planar runs) or as a 3D
// raster, straight from its array.
template <typename T>
OutputResult SaveForRun(const F3DTModel<T>& raster, bool isPlanar, const std::string& target,
                        ExistingFile existing) {
    OutputFile file;
    if (file.Open(target, existing)) {
        const auto planeSize =
            static_cast<std::size_t>(raster.W) * static_cast<std::size_t>(raster.H);
        if (isPlanar) {
            (void)WriteRasterData(file, {RasterTypeCode<T>::k2D, raster.W, raster.H},
                                  raster.Data.get(), planeSize);
        } else {
            (void)WriteRasterData(file, {RasterTypeCode<T>::k3D, raster.W, raster.H, raster.Z},
                                  raster.Data.get(),
                                  planeSize * static_cast<std::size_t>(raster.Z));
        }
        (void)file.Commit();
    }
    return file.Result();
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

F2DTModel<double> PreviewSlice(const F3DTModel<double>& current,
                               const F3DTModel<unsigned char>& phase, int plane, int axis) {
    F2DTModel<double> slice;
    const int w = current.W;
    const int h = current.H;
    const int z = current.Z;
    auto coded = [&](int x, int y, int zz) {
        const int v = (zz * h + y) * w + x;
        if (phase(v) != 255) {
            return 0.98;
        }
        return current(v) == 0.0 ? 0.99 : current(v);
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

OutputResult WritePreviewSlice(const F3DTModel<double>& current,
                               const F3DTModel<unsigned char>& phase, int plane, int axis,
                               const std::string& outPrev) {
    const F2DTModel<double> slice = PreviewSlice(current, phase, plane, axis);
    OutputFile file;
    if (file.Open(outPrev, ExistingFile::Replace)) {
        (void)WriteRasterData(file, {RasterTypeCode<double>::k2D, slice.W, slice.H},
                              slice.Data.get(), static_cast<std::size_t>(slice.Size()));
        (void)file.Commit();
    }
    return file.Result();
}

OutputResult WriteFinalMap(const F3DTModel<double>& mean, bool isPlanar, const std::string& out) {
    return SaveForRun(mean, isPlanar, out, ExistingFile::Replace);
}

template OutputResult WritePerPointRaster(PerPointKind, int, const std::string&, const std::string&,
                                          bool, const F3DTModel<unsigned char>&);
template OutputResult WritePerPointRaster(PerPointKind, int, const std::string&, const std::string&,
                                          bool, const F3DTModel<double>&);

}  // namespace tort
