// File formats of the fda tool: the tool's raster files, TIFF images and stacks, NumPy arrays,
// MetaImage files and raw sample dumps. Readers fill a Volume; writers write one exactly at
// the path they are given (the caller stages the path). On failure `error` holds the reason,
// without the file name, which the caller puts in front.
#pragma once

#include <bit>
#include <optional>
#include <string>
#include <string_view>

#include "io/raster_header.h"
#include "tools/fda_volume.h"

namespace tort {

enum class FileFormat { Raster, Tiff, Npy, MetaImage, Raw };

/// Format named by the extension of `path`, case ignored: .fda, .tif or .tiff, .npy, .mha or
/// .mhd, .raw. Nothing for any other extension.
[[nodiscard]] std::optional<FileFormat> FormatFromExtension(const std::string& path);

/// Format recognised from the first bytes of an existing file: a raster type code, the TIFF
/// or NumPy signature, or MetaImage header text. Nothing when none matches.
[[nodiscard]] std::optional<FileFormat> SniffFormat(const std::string& path);

/// Words for messages, e.g. "TIFF".
[[nodiscard]] std::string_view FormatWords(FileFormat format);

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
};

/// Reads `path` in `format` into `out`. `raw` describes a raw file and is ignored otherwise.
/// Throws std::bad_alloc when the samples cannot be held in memory.
[[nodiscard]] bool ReadVolume(const std::string& path, FileFormat format, const RawLayout& raw,
                              Volume& out, SourceDetails& details, std::string& error);

/// The readers behind ReadVolume, one per format.
[[nodiscard]] bool ReadRasterFile(const std::string& path, Volume& out, SourceDetails& details,
                                  std::string& error);
[[nodiscard]] bool ReadTiff(const std::string& path, Volume& out, SourceDetails& details,
                            std::string& error);
[[nodiscard]] bool ReadNpy(const std::string& path, Volume& out, SourceDetails& details,
                           std::string& error);
[[nodiscard]] bool ReadMetaImage(const std::string& path, Volume& out, SourceDetails& details,
                                 std::string& error);
[[nodiscard]] bool ReadRaw(const std::string& path, const RawLayout& layout, Volume& out,
                           SourceDetails& details, std::string& error);

/// Reads the header of a raster file: the type code and dimensions, checked against the
/// file's size. `header` and `details` are filled as far as the header could be read, also
/// on failure.
[[nodiscard]] bool ReadRasterHeader(const std::string& path, RasterHeader& header,
                                    SourceDetails& details, std::string& error);

/// Raster file of u8, i32, f32 or f64 samples (2D for a planar volume). The samples are lent
/// to the 2D writer and given back, so `volume` is unchanged afterwards.
[[nodiscard]] bool WriteRasterFile(Volume& volume, const std::string& path, std::string& error);

/// TIFF: one page for a planar volume, one page per slice otherwise; uncompressed, grey, in the
/// volume's sample type; BigTIFF when the samples need more than 4 GB.
[[nodiscard]] bool WriteTiff(const Volume& volume, const std::string& path, std::string& error);

/// NumPy array, C order, shape (H, W) or (Z, H, W), little-endian.
[[nodiscard]] bool WriteNpy(const Volume& volume, const std::string& path, std::string& error);

/// MetaImage header followed by the samples in one file (`dataPath` empty), or a header
/// naming the data file `dataFileName` whose samples go to `dataPath`.
[[nodiscard]] bool WriteMetaImage(const Volume& volume, const std::string& headerPath,
                                  const std::string& dataPath, const std::string& dataFileName,
                                  std::string& error);

/// The samples alone in `order`.
[[nodiscard]] bool WriteRaw(const Volume& volume, const std::string& path, std::endian order,
                            std::string& error);

/// MetaImage header text that describes the samples of the raster file `rasterPath` where
/// they lie, after its header, so that viewers open the raster without a copy. The header
/// names the data file as `dataFileName`. False for colour rasters and unreadable headers.
[[nodiscard]] bool RasterMetaImageHeader(const std::string& rasterPath,
                                         const std::string& dataFileName, std::string& header,
                                         std::string& error);

}  // namespace tort
