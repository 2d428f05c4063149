// Helpers shared by the test executables: a fresh temporary folder per test, file bytes,
// raster files built byte by byte, CR LF lines and raster comparison with a readable first
// difference.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "containers/raster.h"

namespace tort::testing {

/// Fixture giving each test its own empty folder, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        dir_ = std::filesystem::path(::testing::TempDir()) / ("tort_" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    /// Path of `name` inside the test's folder.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

/// Marks a file immutable or append-only (inode marks that no rename or removal passes) for as
/// long as it lives, and clears the mark again, so that the test's folder can be removed.
/// Marked() is false where the file system or the process's rights do not allow such marks
/// (tmpfs, overlay, a user other than root): the caller then skips its case.
class FileMark {
public:
    enum class Kind { Immutable, AppendOnly };
    FileMark(const std::string& path, Kind kind)
        : path_(path), flag_(kind == Kind::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL) {
        isMarked_ = Change(true);
    }
    FileMark(const FileMark&) = delete;
    FileMark& operator=(const FileMark&) = delete;
    ~FileMark() {
        if (isMarked_) {
            (void)Change(false);
        }
    }
    [[nodiscard]] bool Marked() const { return isMarked_; }

private:
    bool Change(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool changed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (changed) {
            flags = on ? (flags | flag_) : (flags & ~flag_);
            changed = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return changed;
    }

    std::string path_;
    int flag_;
    bool isMarked_ = false;
};

/// Whole content of a file as bytes; empty when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Writes `bytes` to `path`, replacing it.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Little-endian bytes of 32-bit integers, for building raster headers by hand.
inline std::string Int32Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        const auto u = static_cast<unsigned>(v);
        for (int b = 0; b < 4; ++b) {
            out += static_cast<char>((u >> (8 * b)) & 0xFFu);
        }
    }
    return out;
}

/// Bytes of a raster file of type code `code` (200, 201, 300 or 301) holding `samples` in
/// storage order; the depth is written for the 3D codes only.
inline std::string RasterFileBytes(int code, int w, int h, int z, const std::vector<int>& samples) {
    std::string bytes = code >= 300 ? Int32Bytes({code, w, h, z}) : Int32Bytes({code, w, h});
    for (const int v : samples) {
        if (code == 201 || code == 301) {
            bytes += Int32Bytes({v});
        } else {
            bytes += static_cast<char>(static_cast<unsigned char>(v));
        }
    }
    return bytes;
}

/// Splits text into lines ended by CR LF; a last line without CR LF is kept as a line of its
/// own, with `allEndedByCrLf` false, so that a missing ending shows up.
inline std::vector<std::string> CrLfLines(const std::string& text, bool& allEndedByCrLf) {
    std::vector<std::string> lines;
    allEndedByCrLf = true;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            allEndedByCrLf = false;
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

/// A W x H x Z raster holding `values` in storage order.
template <typename T>
F3DTModel<T> MakeRaster(int w, int h, int z, const std::vector<T>& values) {
    F3DTModel<T> r;
    Resize(r, w, h, z);
    for (int i = 0; i < r.Size(); ++i) {
        r(i) = values.at(static_cast<std::size_t>(i));
    }
    return r;
}

/// Compares dimensions and samples; reports the first differing (x, y, z).
template <typename T>
::testing::AssertionResult RastersEqual(const F3DTModel<T>& actual, const F3DTModel<T>& expected) {
    if (actual.W != expected.W || actual.H != expected.H || actual.Z != expected.Z) {
        return ::testing::AssertionFailure()
               << "dimensions " << actual.W << "x" << actual.H << "x" << actual.Z << ", expected "
               << expected.W << "x" << expected.H << "x" << expected.Z;
    }
    for (int i = 0; i < actual.Size(); ++i) {
        bool same = actual(i) == expected(i);
        if constexpr (std::is_floating_point_v<T>) {
            same = same || (std::isnan(actual(i)) && std::isnan(expected(i)));
        }
        if (!same) {
            int x = 0;
            int y = 0;
            int z = 0;
            XYZfromU(i, actual.W, actual.H, x, y, z);
            std::ostringstream text;
            text << "first difference at (" << x << ", " << y << ", " << z << "): " << +actual(i)
                 << ", expected " << +expected(i);
            return ::testing::AssertionFailure() << text.str();
        }
    }
    return ::testing::AssertionSuccess();
}

#define TORT_EXPECT_RASTER_EQ(actual, expected) \
    EXPECT_TRUE(::tort::testing::RastersEqual((actual), (expected)))

}  // namespace tort::testing
