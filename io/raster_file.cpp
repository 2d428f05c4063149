#include "io/raster_file.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "io/output_file.h"

namespace tort {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::string& fn, const char* mode) { return File(std::fopen(fn.c_str(), mode)); }

template <typename T>
T ByteSwapped(T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

// Converts samples between the host order and the little-endian file order, in place.
template <typename T>
void SwapToFileOrder(T* samples, std::size_t count) {
    if constexpr (!kHostIsLittleEndian && sizeof(T) > 1) {
        for (std::size_t i = 0; i < count; ++i) {
            samples[i] = ByteSwapped(samples[i]);
        }
    } else {
        (void)samples;
        (void)count;
    }
}

bool ReadInts(std::FILE* f, std::int32_t* values, std::size_t count) {
    if (std::fread(values, sizeof(std::int32_t), count, f) != count) {
        return false;
    }
    SwapToFileOrder(values, count);
    return true;
}

bool WriteInts(std::FILE* f, std::int32_t* values, std::size_t count) {
    SwapToFileOrder(values, count);
    return std::fwrite(values, sizeof(std::int32_t), count, f) == count;
}

// Bytes left between the current position and the end of the file, or -1 when unknown.
long long RemainingBytes(std::FILE* f) {
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) {
        return -1;
    }
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, here, SEEK_SET) != 0) {
        return -1;
    }
    return static_cast<long long>(end) - here;
}

// A header is accepted when its dimensions are non-negative, their product fits the 32-bit
// index arithmetic of the containers, and the file holds every sample it announces. This is
// checked before anything is allocated, so a tiny file cannot ask for gigabytes.
bool PlausibleSize(std::FILE* f, std::initializer_list<std::int32_t> dims,
                   std::size_t bytesPerSample, int& count) {
    std::int64_t product = 1;
    for (const std::int32_t d : dims) {
        if (d < 0) {
            return false;
        }
        product *= d;
        if (product > std::numeric_limits<int>::max()) {
            return false;
        }
    }
    const long long remaining = RemainingBytes(f);
    if (remaining < 0 || static_cast<unsigned long long>(remaining) <
                             static_cast<unsigned long long>(product) * bytesPerSample) {
        return false;
    }
    count = static_cast<int>(product);
    return true;
}

template <typename T>
bool ReadSamples(std::FILE* f, T* samples, int count) {
    const auto n = static_cast<std::size_t>(count);
    if (std::fread(samples, sizeof(T), n, f) != n) {
        return false;
    }
    SwapToFileOrder(samples, n);
    return true;
}

template <typename T>
bool WriteSamples(std::FILE* f, const T* samples, int count) {
    const auto n = static_cast<std::size_t>(count);
    if constexpr (kHostIsLittleEndian || sizeof(T) == 1) {
        return std::fwrite(samples, sizeof(T), n, f) == n;
    } else {
        std::vector<T> chunk;
        constexpr std::size_t kChunk = 1 << 16;
        for (std::size_t i = 0; i < n; i += kChunk) {
            const std::size_t m = std::min(kChunk, n - i);
            chunk.assign(samples + i, samples + i + m);
            SwapToFileOrder(chunk.data(), m);
            if (std::fwrite(chunk.data(), sizeof(T), m, f) != m) {
                return false;
            }
        }
        return true;
    }
}

// Closes a file that was written and reports whether every buffered byte reached it.
bool CloseWritten(File& file) { return std::fclose(file.release()) == 0; }

void RemoveQuietly(const std::string& fn) {
    std::error_code ec;
    std::filesystem::remove(fn, ec);
}

template <typename T>
bool LoadF2DT_2(const std::string& fn, F2DTModel<T>& R) {
    if (!FileExists(fn)) {
        return false;
    }
    File file = Open(fn, "rb");
    if (!file) {
        return false;
    }
    std::int32_t header[3];
    if (!ReadInts(file.get(), header, 3)) {
        return false;
    }
    if constexpr (std::is_same_v<T, unsigned char>) {
        if (header[0] == kColour2DTypeCode) {
            file.reset();
            F2DTModel<unsigned char> red;
            F2DTModel<unsigned char> green;
            F2DTModel<unsigned char> blue;
            F2DTModel<unsigned char> grey;
            if (!LoadRGBF2UC_2(fn, red, green, blue, grey)) {
                return false;
            }
            R = std::move(grey);
            return true;
        }
    }
    int count = 0;
    if (header[0] != RasterTypeCode<T>::k2D ||
        !PlausibleSize(file.get(), {header[1], header[2]}, sizeof(T), count)) {
        return false;
    }
    Resize(R, header[1], header[2]);
    return ReadSamples(file.get(), R.Data.get(), count);
}

template <typename T>
bool LoadF3DT_2(const std::string& fn, F3DTModel<T>& R) {
    if (!FileExists(fn)) {
        return false;
    }
    File file = Open(fn, "rb");
    if (!file) {
        return false;
    }
    std::int32_t header[4];
    if (!ReadInts(file.get(), header, 4)) {
        return false;
    }
    int count = 0;
    if (header[0] != RasterTypeCode<T>::k3D ||
        !PlausibleSize(file.get(), {header[1], header[2], header[3]}, sizeof(T), count)) {
        return false;
    }
    Resize(R, header[1], header[2], header[3]);
    return ReadSamples(file.get(), R.Data.get(), count);
}

template <typename T>
bool SaveF2DT_2(const F2DTModel<T>& R, const std::string& fn) {
    File file = Open(fn, "wb");
    if (!file) {
        return false;
    }
    std::int32_t header[3] = {RasterTypeCode<T>::k2D, R.W, R.H};
    const bool written =
        WriteInts(file.get(), header, 3) && WriteSamples(file.get(), R.Data.get(), R.Size());
    if (!CloseWritten(file) || !written) {
        RemoveQuietly(fn);
        return false;
    }
    return true;
}

}  // namespace

bool FileExists(const std::string& fn) {
    std::error_code ec;
    return !fn.empty() && std::filesystem::exists(fn, ec);
}

int GetTypeFastDAtA(const std::string& fn) {
    if (!FileExists(fn)) {
        return 0;
    }
    File file = Open(fn, "rb");
    std::int32_t code = 0;
    if (!file || !ReadInts(file.get(), &code, 1)) {
        return 0;
    }
    return code;
}

template <typename T>
bool LoadF2DT(const std::string& fn, F2DTModel<T>& R) {
    try {
        return LoadF2DT_2(fn, R);
    } catch (...) {
        return false;
    }
}

template <typename T>
bool LoadF3DT(const std::string& fn, F3DTModel<T>& R) {
    try {
        return LoadF3DT_2(fn, R);
    } catch (...) {
        return false;
    }
}

bool LoadRGBF2UC_2(const std::string& fn, F2DTModel<unsigned char>& IR,
                   F2DTModel<unsigned char>& IG, F2DTModel<unsigned char>& IB,
                   F2DTModel<unsigned char>& I) {
    try {
        if (!FileExists(fn)) {
            return false;
        }
        File file = Open(fn, "rb");
        if (!file) {
            return false;
        }
        std::int32_t header[3];
        int count = 0;
        if (!ReadInts(file.get(), header, 3) || header[0] != kColour2DTypeCode ||
            !PlausibleSize(file.get(), {header[1], header[2], 3}, 1, count)) {
            return false;
        }
        for (F2DTModel<unsigned char>* plane : {&IR, &IG, &IB, &I}) {
            Resize(*plane, header[1], header[2]);
        }
        const int planeSize = count / 3;
        if (!ReadSamples(file.get(), IR.Data.get(), planeSize) ||
            !ReadSamples(file.get(), IG.Data.get(), planeSize) ||
            !ReadSamples(file.get(), IB.Data.get(), planeSize)) {
            return false;
        }
        for (int i = 0; i < planeSize; ++i) {
            I(i) = static_cast<unsigned char>((IR(i) + IG(i) + IB(i)) / 3);
        }
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// Shared body of the two input loaders: 2D files become rasters of depth 1.
template <typename T>
bool LoadAs3D(const std::string& fn, int code, F3DTModel<T>& I) {
    if (code == RasterTypeCode<T>::k3D) {
        return LoadF3DT(fn, I);
    }
    F2DTModel<T> plane;
    if (!LoadF2DT(fn, plane)) {
        return false;
    }
    Resize(I, plane.W, plane.H, 1);
    std::copy(plane.begin(), plane.end(), I.begin());
    return true;
}

}  // namespace

bool LoadFUC_3D(const std::string& fnIN, F3DTModel<unsigned char>& I, std::ostream& console) {
    const int code = GetTypeFastDAtA(fnIN);
    if (code != 200 && code != 300) {
        console << "ERROR IMAGE: ONLY UC IMAGES ARE ACCEPTED\n";
        return false;
    }
    return LoadAs3D(fnIN, code, I);
}

bool LoadFI_3D(const std::string& fnIN, F3DTModel<int>& I, std::ostream& console) {
    const int code = GetTypeFastDAtA(fnIN);
    if (code != 201 && code != 301) {
        console << "ERROR: Image type is not correct; integer is requested (code = " << code
                << "; allowed code = 201; 301\n";
        return false;
    }
    return LoadAs3D(fnIN, code, I);
}

template <typename T>
bool SaveF2DT(const F2DTModel<T>& R, const std::string& fn) {
    try {
        return SaveF2DT_2(R, fn);
    } catch (...) {
        return false;
    }
}

template <typename T>
bool SaveF3DT(const F3DTModel<T>& R, const std::string& fn) {
    const int count = R.Z * R.H * R.W;
    return count > 2000000000 ? SaveF3DT_2(R, fn) : SaveF3DT_1(R, fn);
}

template <typename T>
bool SaveF3DT_1(const F3DTModel<T>& R, const std::string& fn) {
    try {
        // "x" opens exclusively, so an existing file is never replaced, even by a race.
        File file = Open(fn, "wbx");
        if (!file) {
            return false;
        }
        std::int32_t header[4] = {RasterTypeCode<T>::k3D, R.W, R.H, R.Z};
        const bool written =
            WriteInts(file.get(), header, 4) && WriteSamples(file.get(), R.Data.get(), R.Size());
        // A short write (full disk) must not leave a truncated raster that looks valid.
        if (!CloseWritten(file) || !written) {
            RemoveQuietly(fn);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

template <typename T>
bool SaveF3DT_2(const F3DTModel<T>& R, const std::string& fn) {
    try {
        File file = Open(fn, "wb");
        if (!file) {
            return false;
        }
        std::int32_t header[4] = {RasterTypeCode<T>::k3D, R.W, R.H, R.Z};
        bool written = WriteInts(file.get(), header, 4);
        const int count = R.Size();
        for (int i = 0; written && i < count; ++i) {
            written = WriteSamples(file.get(), &R(i), 1);
        }
        if (!CloseWritten(file) || !written) {
            RemoveQuietly(fn);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

template <typename T>
bool WriteRasterData(OutputFile& out, std::initializer_list<int> header, const T* samples,
                     std::size_t count) {
    for (const int value : header) {
        std::int32_t v = value;
        SwapToFileOrder(&v, 1);
        if (!out.Write(&v, sizeof v)) {
            return false;
        }
    }
    if constexpr (kHostIsLittleEndian || sizeof(T) == 1) {
        return out.Write(samples, count * sizeof(T));
    } else {
        std::vector<T> chunk;
        constexpr std::size_t kChunk = 1 << 16;
        for (std::size_t i = 0; i < count; i += kChunk) {
            const std::size_t m = std::min(kChunk, count - i);
            chunk.assign(samples + i, samples + i + m);
            SwapToFileOrder(chunk.data(), m);
            if (!out.Write(chunk.data(), m * sizeof(T))) {
                return false;
            }
        }
        return true;
    }
}

#define TORT_INSTANTIATE_RASTER_FILE(T)                                                 \
    template bool LoadF2DT<T>(const std::string&, F2DTModel<T>&);                       \
    template bool LoadF3DT<T>(const std::string&, F3DTModel<T>&);                       \
    template bool SaveF2DT<T>(const F2DTModel<T>&, const std::string&);                 \
    template bool SaveF3DT<T>(const F3DTModel<T>&, const std::string&);                 \
    template bool SaveF3DT_1<T>(const F3DTModel<T>&, const std::string&);               \
    template bool SaveF3DT_2<T>(const F3DTModel<T>&, const std::string&);               \
    template bool WriteRasterData<T>(OutputFile&, std::initializer_list<int>, const T*, \
                                     std::size_t);

TORT_INSTANTIATE_RASTER_FILE(unsigned char)
TORT_INSTANTIATE_RASTER_FILE(int)
TORT_INSTANTIATE_RASTER_FILE(float)
TORT_INSTANTIATE_RASTER_FILE(double)

#undef TORT_INSTANTIATE_RASTER_FILE

}  // namespace tort
