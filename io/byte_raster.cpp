#include "io/byte_raster.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "io/file_handle.h"
#include "io/raster_file.h"

namespace tort {
namespace {

// Bytes read at a time: a multiple of every sample size read here (1 and 4).
constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;

// Notes the byte value of every sample of the open file `in`, whose header `header` is
// complete and fits the file, until more than `valueLimit` values are seen. An int sample
// counts by its low 8 bits, the first byte of its little-endian encoding.
ByteRasterStatus ScanValues(std::FILE* in, const RasterHeader& header, int valueLimit,
                            ByteValues& values) {
    const auto bytesPerSample = static_cast<std::uint64_t>(header.SampleBytes());
    const std::uint64_t sampleBytes = static_cast<std::uint64_t>(header.w) *
                                      static_cast<std::uint64_t>(header.h) *
                                      static_cast<std::uint64_t>(header.z) * bytesPerSample;
    values.fill(false);
    std::vector<char> chunk(kChunkBytes);
    std::vector<char> previous(kChunkBytes);
    bool hasPrevious = false;
    int seen = 0;
    const auto headerBytes = static_cast<std::uint64_t>(header.HeaderBytes());
    const int fd = fileno(in);
    for (std::uint64_t done = 0; done < sampleBytes && seen <= valueLimit;) {
        // The holes of a sparse file read as zeros: the sample at a hole counts 0 and the
        // reading resumes at the first sample that starts where data starts again, so that a
        // header announcing a terabyte over a hole is not read byte by byte. `done` stays a
        // whole number of samples.
        const auto at = static_cast<off_t>(headerBytes + done);
        const off_t data = lseek(fd, at, SEEK_DATA);
        if ((data < 0 && errno == ENXIO) || data > at) {
            if (!values[0]) {
                values[0] = true;
                ++seen;
            }
            if (data < 0) {
                break;  // a hole up to the end of the file
            }
            const std::uint64_t next = static_cast<std::uint64_t>(data) - headerBytes;
            done = (next + bytesPerSample - 1) / bytesPerSample * bytesPerSample;
            continue;
        }
        if (std::fseek(in, static_cast<long>(headerBytes + done), SEEK_SET) != 0) {
            return ByteRasterStatus::ReadFailed;
        }
        const std::uint64_t n = std::min(sampleBytes - done, kChunkBytes);
        if (std::fread(chunk.data(), 1, n, in) != n) {
            return ByteRasterStatus::ReadFailed;
        }
        done += n;
        // A chunk equal to the one before holds no new value: uniform stretches such as
        // background slabs cost one comparison instead of a look at every sample.
        if (hasPrevious && std::memcmp(chunk.data(), previous.data(), n) == 0) {
            continue;
        }
        for (std::uint64_t i = 0; i < n; i += bytesPerSample) {
            bool& entry = values[static_cast<unsigned char>(chunk[i])];
            if (!entry) {
                entry = true;
                ++seen;
            }
        }
        chunk.swap(previous);
        hasPrevious = true;
    }
    return ByteRasterStatus::Read;
}

// Reads the samples of the open file `in`, left at its first sample, into `samples`: unsigned
// char samples as they are, int samples by their first (lowest) byte.
ByteRasterStatus LoadBytes(std::FILE* in, const RasterHeader& header,
                           F3DTModel<unsigned char>& samples) {
    Resize(samples, header.w, header.h, header.z);
    const auto count = static_cast<std::size_t>(samples.Size());
    if (!IsIntCode(static_cast<std::int32_t>(header.code))) {
        return std::fread(samples.Data.get(), 1, count, in) == count ? ByteRasterStatus::Read
                                                                     : ByteRasterStatus::ReadFailed;
    }
    constexpr std::size_t kChunkSamples = kChunkBytes / 4;
    std::vector<unsigned char> chunk(kChunkSamples * 4);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, kChunkSamples);
        if (std::fread(chunk.data(), 4, n, in) != n) {
            return ByteRasterStatus::ReadFailed;
        }
        for (std::size_t i = 0; i < n; ++i) {
            samples(static_cast<int>(done + i)) = chunk[4 * i];
        }
        done += n;
    }
    return ByteRasterStatus::Read;
}

ByteRasterStatus ReadOpened(std::FILE* in, const ByteRasterPlanner& plan, int valueLimit,
                            ByteRaster& raster) {
    raster.read = InspectRasterHeader(in, OpenFileBytes(in));
    const std::int32_t code = raster.read.storedCode;
    if (!IsUnsignedCharCode(code) && !IsIntCode(code)) {
        return ByteRasterStatus::NotByteType;
    }
    const RasterHeader& header = raster.read.header;
    if (plan && raster.read.HeaderRead() && header.FitsFile(raster.read.fileBytes)) {
        raster.plan = plan(header);
    }
    if (raster.plan == ByteRasterPlan::Decline) {
        return ByteRasterStatus::Declined;
    }
    if (raster.plan == ByteRasterPlan::Values) {
        return ScanValues(in, header, valueLimit, raster.values);
    }
    if (raster.read.status != RasterHeaderStatus::Valid) {
        return ByteRasterStatus::Header;
    }
    return LoadBytes(in, header, raster.samples);
}

}  // namespace

bool ByteRaster::IsPlanar() const {
    return read.storedCode == static_cast<std::int32_t>(RasterTypeCode::UnsignedChar2D) ||
           read.storedCode == static_cast<std::int32_t>(RasterTypeCode::Int2D);
}

int ByteRaster::ValueCount() const {
    return static_cast<int>(std::count(values.begin(), values.end(), true));
}

ByteRaster ReadByteRaster(const std::string& path, const ByteRasterPlanner& plan, int valueLimit) {
    ByteRaster raster;
    if (!FileExists(path)) {
        raster.status = ByteRasterStatus::Missing;
        return raster;
    }
    // A name that cannot be opened as a regular file (a FIFO, a folder, no permission) is
    // found without waiting on it.
    const FilePtr in = OpenRegularFile(path, &raster.why);
    if (!in) {
        raster.status = ByteRasterStatus::NotRegular;
        return raster;
    }
    try {
        raster.status = ReadOpened(in.get(), plan, valueLimit, raster);
    } catch (const std::bad_alloc&) {
        raster.status = ByteRasterStatus::NoMemory;
    }
    return raster;
}

}  // namespace tort
