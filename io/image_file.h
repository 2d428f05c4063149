// Images of every supported format (the tool's raster files, TIFF files and folders of TIFF
// slices, NumPy arrays, MetaImage files, raw samples) read by path into one raster with its
// voxel size. Nothing is printed: a status and a reason travel back to the caller, which
// words the message (the reason names no file; the caller puts the path in front).
#pragma once

#include <optional>
#include <string>

#include "io/formats/format.h"
#include "io/volume.h"

namespace tort {

/// Outcome of reading an image.
enum class ImageStatus {
    Read,           ///< the raster holds the image
    Missing,        ///< nothing exists at the path
    UnknownFormat,  ///< neither the extension nor the first bytes name a supported format
    Invalid,        ///< the file is damaged, truncated, empty or of an unsupported kind
    NoMemory,       ///< the samples cannot be held in memory
};

/// How to read an image beyond its path.
struct ImageReadOptions {
    /// Size and sample type of raw files; a path is read as raw when it ends in .raw or when
    /// `raw.type` is set. Ignored for other formats.
    RawLayout raw;
};

/// What was learned about an image besides its samples.
struct ImageInfo {
    FileFormat format = FileFormat::Raster;
    SampleType storedType = SampleType::U8;  ///< sample type as read, before any conversion
    bool isPlanar = false;                   ///< a 2D image (depth 1)
    VoxelSize voxelSize;                     ///< x, y, z order
    SourceDetails details;
};

/// The format of `path`: a folder is a folder of TIFF slices; a file is named by its
/// extension (.fda, .tif/.tiff, .npy, .mha/.mhd, .raw) or else recognised by its first bytes.
/// `forceRaw` (a raw layout was given) makes any file raw. Nothing when no format fits; only
/// regular files are opened.
[[nodiscard]] std::optional<FileFormat> ImageFormatOf(const std::string& path, bool forceRaw);

/// Reads the image at `path` in whatever supported format it is into `out` (samples in their
/// own type) with its voxel size. On a status other than Read, `reason` says why in words
/// for the user (without the path) and `out` is not to be used. Never throws.
[[nodiscard]] ImageStatus ReadImage(const std::string& path, const ImageReadOptions& options,
                                    Volume& out, ImageInfo& info, std::string& reason);

}  // namespace tort
