#include "io/byte_raster.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::Int32Bytes;
using testing::RasterFileBytes;
using testing::WriteBytes;

class ByteRasterTest : public testing::TempDirTest {};

// Every status a file can give, and the bytes of the files that are read.
TEST_F(ByteRasterTest, ReadsByteAndIntRastersAndSaysWhyOthersFail) {
    std::filesystem::create_directory(Path("folder.fda"));
    struct Case {
        const char* name;
        std::string bytes;  // not written when empty
        ByteRasterStatus status;
        std::vector<int> samples;  // expected bytes when read
        int w, h, z;
        bool isInt, isPlanar;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"u8 3D", RasterFileBytes(300, 2, 1, 2, {0, 9, 255, 1}), ByteRasterStatus::Read,
         {0, 9, 255, 1}, 2, 1, 2, false, false},
        {"u8 2D as depth 1", RasterFileBytes(200, 3, 1, 1, {5, 0, 5}), ByteRasterStatus::Read,
         {5, 0, 5}, 3, 1, 1, false, true},
        {"int by low byte", RasterFileBytes(301, 2, 2, 1, {256, 257, -1, 1000}),
         ByteRasterStatus::Read, {0, 1, 255, 232}, 2, 2, 1, true, false},
        {"int 2D", RasterFileBytes(201, 2, 1, 1, {-256, 7}), ByteRasterStatus::Read, {0, 7}, 2,
         1, 1, true, true},
        {"missing", "", ByteRasterStatus::Missing, {}, 0, 0, 0, false, false},
        {"float", Int32Bytes({302, 1, 1, 1, 0}), ByteRasterStatus::NotByteType, {}, 0, 0, 0,
         false, false},
        {"fewer than 4 bytes", "\x2c\x01", ByteRasterStatus::NotByteType, {}, 0, 0, 0, false,
         false},
        {"header cut short", Int32Bytes({300, 2}), ByteRasterStatus::Header, {}, 0, 0, 0, false,
         false},
        {"samples missing", RasterFileBytes(301, 2, 2, 2, {1, 2, 3}), ByteRasterStatus::Header,
         {}, 0, 0, 0, true, false},
        {"negative size", Int32Bytes({300, -2, 1, 1}), ByteRasterStatus::Header, {}, 0, 0, 0,
         false, false},
    };
    // clang-format on
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::to_string(++k) + ".fda");
        if (!c.bytes.empty()) {
            WriteBytes(path, c.bytes);
        }
        const ByteRaster read = ReadByteRaster(path);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.IsInt(), c.isInt);
        EXPECT_EQ(read.IsPlanar(), c.isPlanar);
        if (c.status == ByteRasterStatus::Read) {
            ASSERT_EQ(read.samples.W, c.w);
            ASSERT_EQ(read.samples.H, c.h);
            ASSERT_EQ(read.samples.Z, c.z);
            EXPECT_EQ(std::vector<int>(read.samples.begin(), read.samples.end()), c.samples);
        }
    }
    const ByteRaster folder = ReadByteRaster(Path("folder.fda"));
    EXPECT_EQ(folder.status, ByteRasterStatus::NotRegular);
    EXPECT_FALSE(folder.why.empty());
}

// The plan sees the announced header before anything is allocated: a declined raster is not
// read, a scanned one only for its values, holes of a sparse file counting as zeros.
TEST_F(ByteRasterTest, PlanDeclinesOrScansValuesWithoutHoldingTheSamples) {
    const std::string path = Path("big.fda");
    WriteBytes(path, RasterFileBytes(301, 3000, 1000, 1000, {7, 256 + 3}));
    std::filesystem::resize_file(path, 16 + std::uintmax_t{4} * 3000 * 1000 * 1000);
    const auto plan = [](ByteRasterPlan chosen) {
        return [chosen](const RasterHeader& header) {
            EXPECT_EQ(header.w, 3000);
            EXPECT_EQ(header.z, 1000);
            return chosen;
        };
    };
    const ByteRaster declined = ReadByteRaster(path, plan(ByteRasterPlan::Decline));
    EXPECT_EQ(declined.status, ByteRasterStatus::Declined);
    EXPECT_EQ(declined.read.header.h, 1000);

    const ByteRaster scanned = ReadByteRaster(path, plan(ByteRasterPlan::Values), 4);
    EXPECT_EQ(scanned.status, ByteRasterStatus::Read);
    EXPECT_EQ(scanned.plan, ByteRasterPlan::Values);
    EXPECT_EQ(scanned.ValueCount(), 3);
    EXPECT_TRUE(scanned.values[0] && scanned.values[3] && scanned.values[7]);

    // The scan stops, a chunk of 1 MiB at a time, once more values than the limit are seen:
    // the value in the second chunk is only seen without a limit.
    const std::string many = Path("many.fda");
    std::vector<int> samples(std::size_t{2} << 20, 0);
    for (int v = 1; v <= 4; ++v) {
        samples[static_cast<std::size_t>(v)] = v;
    }
    samples.back() = 200;
    WriteBytes(many, RasterFileBytes(300, 2 << 10, 1 << 10, 1, samples));
    const auto values = [](const RasterHeader&) { return ByteRasterPlan::Values; };
    EXPECT_EQ(ReadByteRaster(many, values, 4).ValueCount(), 5);
    EXPECT_EQ(ReadByteRaster(many, values, 256).ValueCount(), 6);
}

}  // namespace
}  // namespace tort
