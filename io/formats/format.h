// Image formats: the tool's raster files, TIFF images and stacks, folders of TIFF slices,
// NumPy arrays, MetaImage files and raw sample dumps, one file each in this folder. Readers
// fill a Volume (with the voxel size the file states); writers write one exactly at the path
// they are given (the caller stages the path). On failure `error` holds the reason, without
// the file name, which the caller puts in front. Nothing here prints.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/volume.h"

namespace tort {

/// The extension of `path` with its dot, in lower case; empty when it has none.
[[nodiscard]] std::string LowerExtension(const std::string& path);

enum class FileFormat { Raster, Tiff, Npy, MetaImage, Raw, SliceFolder };

/// Format named by the extension of `path`, case ignored: .fda, .tif or .tiff, .npy, .mha or
/// .mhd, .raw. Nothing for any other extension.
[[nodiscard]] std::optional<FileFormat> FormatFromExtension(const std::string& path);

/// Format recognised from the first bytes of an existing file: a raster type code, the TIFF
/// or NumPy signature, or MetaImage header text. Nothing when none matches.
[[nodiscard]] std::optional<FileFormat> SniffFormat(const std::string& path);

/// Words for messages, e.g. "TIFF".
[[nodiscard]] std::string_view FormatWords(FileFormat format);

/// The reason given for an image without samples, e.g. "the image is empty (0 x 4 x 4)".
[[nodiscard]] std::string EmptyImageText(std::int64_t w, std::int64_t h, std::int64_t z,
                                         bool isPlanar);

/// Layout of a raw file, which holds nothing but the samples, x fastest, then y, then z.
struct RawLayout {
    int w = 0;
    int h = 0;
    int z = 0;  ///< 0 when the size was given as W x H: a 2D image
    std::optional<SampleType> type;
    std::endian order = std::endian::little;
};

/// What a reader learned about the file beyond its samples, for fda info.
struct SourceDetails {
    int typeCode = 0;            ///< raster files: the type code in the header
    std::int64_t fileBytes = 0;  ///< size of the file holding the samples
    std::int64_t dataBytes = 0;  ///< bytes that the samples take in it
    std::string note;            ///< extra facts, e.g. "3 pages"; may be empty
    /// Files the samples were read from besides the path itself: a MetaImage header's data
    /// file, a folder's slices.
    std::vector<std::string> otherFiles;
};

/// Reads `path` in `format` into `out`. `raw` describes a raw file and is ignored otherwise.
/// Every reader checks the size its header declares against the size of the file before it
/// allocates or reads a sample, and refuses an image with no sample.
/// Throws std::bad_alloc when the samples cannot be held in memory.
[[nodiscard]] bool ReadVolume(const std::string& path, FileFormat format, const RawLayout& raw,
                              Volume& out, SourceDetails& details, std::string& error);

}  // namespace tort
