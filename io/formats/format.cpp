#include "io/formats/format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "io/formats/metaimage.h"
#include "io/formats/npy.h"
#include "io/formats/raster.h"
#include "io/formats/raw.h"
#include "io/formats/slice_folder.h"
#include "io/formats/stored_samples.h"
#include "io/formats/tiff.h"
#include "io/formats/voxel_size_text.h"
#include "io/raster_header.h"

namespace tort {

namespace fs = std::filesystem;

std::string LowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::optional<FileFormat> FormatFromExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext == ".fda") {
        return FileFormat::Raster;
    }
    if (ext == ".tif" || ext == ".tiff") {
        return FileFormat::Tiff;
    }
    if (ext == ".npy") {
        return FileFormat::Npy;
    }
    if (ext == ".mha" || ext == ".mhd") {
        return FileFormat::MetaImage;
    }
    if (ext == ".raw") {
        return FileFormat::Raw;
    }
    return std::nullopt;
}

std::optional<FileFormat> SniffFormat(const std::string& path) {
    FilePtr file = OpenFile(path, "rb");
    if (!file) {
        return std::nullopt;
    }
    unsigned char head[16] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    if (n >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        return FileFormat::Tiff;
    }
    if (n >= kNpyMagic.size() && std::equal(kNpyMagic.begin(), kNpyMagic.end(), head)) {
        return FileFormat::Npy;
    }
    const std::string_view text(reinterpret_cast<const char*>(head), n);
    if (text.starts_with("ObjectType") || text.starts_with("NDims")) {
        return FileFormat::MetaImage;
    }
    if (n >= static_cast<std::size_t>(RasterHeaderBytes(true)) &&
        IsRasterTypeCode(DecodeLittleEndianInt32(head))) {
        return FileFormat::Raster;
    }
    return std::nullopt;
}

std::string_view FormatWords(FileFormat format) {
    switch (format) {
        case FileFormat::Raster:
            return "raster file";
        case FileFormat::Tiff:
            return "TIFF";
        case FileFormat::Npy:
            return "NumPy array";
        case FileFormat::MetaImage:
            return "MetaImage";
        case FileFormat::Raw:
            return "raw samples";
        case FileFormat::SliceFolder:
            return "folder of TIFF slices";
    }
    return {};
}

std::string EmptyImageText(std::int64_t w, std::int64_t h, std::int64_t z, bool isPlanar) {
    return "the image is empty (" + DimsText(w, h, z, isPlanar) + "): there is nothing to read";
}

bool ReadVolume(const std::string& path, FileFormat format, const RawLayout& raw, Volume& out,
                SourceDetails& details, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = "no such file";
        return false;
    }
    if (fs::is_directory(path, ec) != (format == FileFormat::SliceFolder)) {
        error = format == FileFormat::SliceFolder ? "is not a folder" : "is a folder";
        return false;
    }
    // A FIFO, device or socket is never opened: reading it could wait or never end.
    if (format != FileFormat::SliceFolder && !fs::is_regular_file(path, ec)) {
        error = "is not a regular file (a FIFO, device or socket)";
        return false;
    }
    // Readers set only what their file states: nothing is kept from an earlier image.
    out.voxelSize = VoxelSize();
    bool isRead = false;
    switch (format) {
        case FileFormat::Raster:
            isRead = ReadRasterFile(path, out, details, error);
            break;
        case FileFormat::Tiff:
            isRead = ReadTiff(path, out, details, error);
            break;
        case FileFormat::Npy:
            isRead = ReadNpy(path, out, details, error);
            break;
        case FileFormat::MetaImage:
            isRead = ReadMetaImage(path, out, details, error);
            break;
        case FileFormat::Raw:
            isRead = ReadRaw(path, raw, out, details, error);
            break;
        case FileFormat::SliceFolder:
            isRead = ReadSliceFolder(path, out, details, error);
            break;
    }
    // Each reader refuses an empty image before reading; this catches any that slips by.
    if (isRead && out.Count() == 0) {
        error = EmptyImageText(out.W(), out.H(), out.Z(), out.isPlanar);
        return false;
    }
    // A size the distances cannot take leaves the image in voxels, as --spacing refuses it.
    out.voxelSize = BoundedVoxelSize(std::move(out.voxelSize));
    return isRead;
}

}  // namespace tort
