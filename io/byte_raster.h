// Reading of a raster file as bytes, the samples a run measures: unsigned char files as they
// are, int files by the low 8 bits of each sample, 2D files as volumes of depth 1. The file is
// opened once; what went wrong comes back as a status for the caller to word.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "containers/raster.h"
#include "io/raster_header.h"

namespace tort {

/// How far ReadByteRaster got, in the order of its checks.
enum class ByteRasterStatus {
    Read,         ///< `samples` holds the raster (or `values`, for ByteRasterPlan::Values)
    Missing,      ///< nothing stands at the path
    NotRegular,   ///< the path cannot be opened as a regular file; `why` says why
    NotByteType,  ///< the stored type code is neither an unsigned char nor an int code
    Declined,     ///< the plan declined the announced header: nothing was read
    Header,       ///< a byte type, but the header is cut short, not indexable or the data short
    NoMemory,     ///< the samples could not be allocated
    ReadFailed,   ///< reading the samples failed although the header and file size were right
};

/// What to do with a raster whose header is complete and fits the file, decided before any
/// sample is allocated.
enum class ByteRasterPlan {
    Load,     ///< read the samples
    Values,   ///< only note which byte values occur, without holding the samples
    Decline,  ///< read nothing more
};

/// Which byte values occur in a raster (entry v true when v does).
using ByteValues = std::array<bool, 256>;

/// The outcome of ReadByteRaster.
struct ByteRaster {
    ByteRasterStatus status = ByteRasterStatus::Missing;
    ByteRasterPlan plan = ByteRasterPlan::Load;  ///< the plan followed
    std::string why;                             ///< for NotRegular: why the path cannot be opened
    RasterHeaderInspection read;                 ///< the header as far as it could be read
    F3DTModel<unsigned char> samples;
    ByteValues values{};  ///< for ByteRasterPlan::Values

    /// True when the stored type code is an int code (the samples were reduced to bytes).
    [[nodiscard]] bool IsInt() const { return IsIntCode(read.storedCode); }
    /// True when the stored type code is a 2D code of unsigned char or int samples.
    [[nodiscard]] bool IsPlanar() const;
    /// The number of entries of `values` that are true.
    [[nodiscard]] int ValueCount() const;
};

/// Decides the fate of a complete header that fits the file; empty means Load.
using ByteRasterPlanner = std::function<ByteRasterPlan(const RasterHeader&)>;

/// Reads the raster file `path` as bytes. A header that is complete and fits the file is put to
/// `plan` first. With ByteRasterPlan::Values the samples are scanned in chunks, the holes of a
/// sparse file counting as zeros, until more than `valueLimit` distinct values are seen. Never
/// throws; a lack of memory is NoMemory.
[[nodiscard]] ByteRaster ReadByteRaster(const std::string& path, const ByteRasterPlanner& plan = {},
                                        int valueLimit = 256);

}  // namespace tort
