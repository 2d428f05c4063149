#include "io/image_file.h"

#include <filesystem>
#include <new>
#include <system_error>

namespace tort {

namespace fs = std::filesystem;

std::optional<FileFormat> ImageFormatOf(const std::string& path, bool forceRaw) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return FileFormat::SliceFolder;
    }
    if (forceRaw) {
        return FileFormat::Raw;
    }
    if (std::optional<FileFormat> named = FormatFromExtension(path)) {
        return named;
    }
    // Only a regular file is opened to look at its first bytes: a FIFO would wait for a writer.
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    return SniffFormat(path);
}

ImageStatus ReadImage(const std::string& path, const ImageReadOptions& options, Volume& out,
                      ImageInfo& info, std::string& reason) {
    info = ImageInfo();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        reason = "no such file or folder";
        return ImageStatus::Missing;
    }
    const std::optional<FileFormat> format = ImageFormatOf(path, options.raw.type.has_value());
    if (!format) {
        reason =
            "unknown format: not a raster file (.fda), TIFF, NumPy array (.npy), MetaImage "
            "(.mha, .mhd) or folder of TIFF slices (raw samples need the extension .raw or a "
            "given size and type)";
        return ImageStatus::UnknownFormat;
    }
    info.format = *format;
    try {
        if (!ReadVolume(path, *format, options.raw, out, info.details, reason)) {
            return ImageStatus::Invalid;
        }
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to hold the image";
        return ImageStatus::NoMemory;
    }
    info.storedType = out.Type();
    info.isPlanar = out.isPlanar;
    info.voxelSize = out.voxelSize;
    return ImageStatus::Read;
}

}  // namespace tort
