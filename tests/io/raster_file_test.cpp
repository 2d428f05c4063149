#include "io/raster_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <variant>

#include "io/byte_raster.h"
#include "io/image_file.h"
#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::Int32Bytes;
using testing::ReadBytes;
using testing::WriteBytes;

class RasterFileTest : public testing::TempDirTest {};

template <typename T>
class RasterFileTypedTest : public testing::TempDirTest {};
using SampleTypes = ::testing::Types<unsigned char, int, float, double>;
TYPED_TEST_SUITE(RasterFileTypedTest, SampleTypes);

template <typename T>
T SampleAt(int i) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(i) * static_cast<T>(0.37) - static_cast<T>(3);
    } else if constexpr (std::is_same_v<T, int>) {
        return i * 104729 - 5000000;
    } else {
        return static_cast<T>(i * 37);
    }
}

TYPED_TEST(RasterFileTypedTest, RoundTripsIn2DAnd3D) {
    using T = TypeParam;
    F3DTModel<T> volume(5, 4, 3);
    for (int i = 0; i < volume.Size(); ++i) {
        volume(i) = SampleAt<T>(i);
    }
    const std::string path3 = this->Path("v.fda");
    ASSERT_TRUE(SaveF3DT(volume, path3));
    EXPECT_EQ(ReadBytes(path3).size(), 16 + sizeof(T) * 60);
    EXPECT_EQ(GetTypeFastDAtA(path3), static_cast<int>(RasterTypeCodes<T>::k3D));
    F3DTModel<T> back3;
    ASSERT_TRUE(LoadF3DT(path3, back3));
    TORT_EXPECT_RASTER_EQ(back3, volume);

    F2DTModel<T> plane(6, 2);
    for (int i = 0; i < plane.Size(); ++i) {
        plane(i) = SampleAt<T>(i + 3);
    }
    const std::string path2 = this->Path("p.fda");
    ASSERT_TRUE(SaveF2DT(plane, path2));
    EXPECT_EQ(ReadBytes(path2).size(), 12 + sizeof(T) * 12);
    F2DTModel<T> back2;
    ASSERT_TRUE(LoadF2DT(path2, back2));
    ASSERT_EQ(back2.W, 6);
    ASSERT_EQ(back2.H, 2);
    EXPECT_EQ(std::memcmp(back2.Data.get(), plane.Data.get(), sizeof(T) * 12), 0);

    // A 2D file and a 3D reader (and the reverse) do not mix.
    EXPECT_FALSE(LoadF3DT(path2, back3));
    EXPECT_FALSE(LoadF2DT(path3, back2));
}

TEST_F(RasterFileTest, DoublesRoundTripBitForBit) {
    F3DTModel<double> volume(3, 2, 1);
    const std::uint64_t payloadNaN = 0x7FF0000000000ABCULL;
    volume(0) = -0.0;
    volume(1) = std::numeric_limits<double>::infinity();
    volume(2) = -std::numeric_limits<double>::infinity();
    volume(3) = std::bit_cast<double>(payloadNaN);
    volume(4) = std::numeric_limits<double>::denorm_min();
    volume(5) = 1.0 / 3.0;
    ASSERT_TRUE(SaveF3DT(volume, Path("d.fda")));
    F3DTModel<double> back;
    ASSERT_TRUE(LoadF3DT(Path("d.fda"), back));
    EXPECT_EQ(std::memcmp(back.Data.get(), volume.Data.get(), 6 * sizeof(double)), 0);
}

TEST_F(RasterFileTest, SmallPlaneHasTheDocumentedBytes) {
    F2DTModel<unsigned char> plane(4, 3);
    for (int i = 0; i < 12; ++i) {
        plane(i) = static_cast<unsigned char>(i + 1);
    }
    ASSERT_TRUE(SaveF2DT(plane, Path("p.fda")));
    std::string expected = Int32Bytes({200, 4, 3});
    for (int i = 0; i < 12; ++i) {
        expected += static_cast<char>(i + 1);
    }
    EXPECT_EQ(ReadBytes(Path("p.fda")), expected);
}

// 2D files of the input types are volumes of depth 1: bytes as a run reads them, int samples
// whole as the image reader gives them.
TEST_F(RasterFileTest, InputTypes2DFilesReadAsDepthOne) {
    WriteBytes(Path("uc.fda"),
               Int32Bytes({200, 3, 2}) + std::string("\x01\x02\x03\x04\x05\x06", 6));
    const ByteRaster uc = ReadByteRaster(Path("uc.fda"));
    ASSERT_EQ(uc.status, ByteRasterStatus::Read);
    TORT_EXPECT_RASTER_EQ(uc.samples,
                          testing::MakeRaster<unsigned char>(3, 2, 1, {1, 2, 3, 4, 5, 6}));

    WriteBytes(Path("i.fda"), Int32Bytes({201, 2, 1, -7, 1000}));
    Volume ints;
    ImageInfo info;
    std::string reason;
    ASSERT_EQ(ReadImage(Path("i.fda"), {}, ints, info, reason), ImageStatus::Read) << reason;
    EXPECT_TRUE(ints.isPlanar);
    TORT_EXPECT_RASTER_EQ(std::get<F3DTModel<int>>(ints.samples),
                          testing::MakeRaster<int>(2, 1, 1, {-7, 1000}));
}

TEST_F(RasterFileTest, ColourFileReadsAsTruncatedGreyMean) {
    // Red, green and blue planes of a 2x1 image.
    WriteBytes(Path("rgb.fda"),
               Int32Bytes({210, 2, 1}) + std::string("\xFF\x0A\xFF\x0B\xFE\x0D", 6));
    F2DTModel<unsigned char> grey;
    ASSERT_TRUE(LoadF2DT(Path("rgb.fda"), grey));
    ASSERT_EQ(grey.Size(), 2);
    EXPECT_EQ(grey(0), 254);
    EXPECT_EQ(grey(1), 11);
    F2DTModel<int> asInt;
    EXPECT_FALSE(LoadF2DT(Path("rgb.fda"), asInt));
}

TEST_F(RasterFileTest, TypeProbe) {
    WriteBytes(Path("three"), "abc");
    WriteBytes(Path("text"), "hello world");
    WriteBytes(Path("code"), Int32Bytes({-5}));
    EXPECT_EQ(GetTypeFastDAtA(Path("missing")), 0);
    EXPECT_EQ(GetTypeFastDAtA(Path("three")), 0);
    EXPECT_EQ(GetTypeFastDAtA(Path("text")), 0x6C6C6568);  // "hell" little-endian
    EXPECT_EQ(GetTypeFastDAtA(Path("code")), -5);
}

struct BadFileCase {
    const char* name;
    std::string bytes;
    ByteRasterStatus asBytes;  // how the run's byte reader takes the file
};

TEST_F(RasterFileTest, BadFilesAreRefusedBeforeAllocating) {
    const BadFileCase cases[] = {
        {"missing", "", ByteRasterStatus::Missing},
        {"shorter than its header", Int32Bytes({300, 2}), ByteRasterStatus::Header},
        // An int file: the byte reader takes it by the low bytes of its samples.
        {"wrong code", Int32Bytes({301, 1, 1, 1, 0}), ByteRasterStatus::Read},
        {"one byte short", Int32Bytes({300, 2, 2, 2}) + std::string(7, '\0'),
         ByteRasterStatus::Header},
        {"negative dimension", Int32Bytes({300, -1, -1, 1}) + std::string(8, '\0'),
         ByteRasterStatus::Header},
        {"product beyond 32 bits", Int32Bytes({300, 65536, 65536, 1}), ByteRasterStatus::Header},
        {"2^30 voxels in 16 bytes", Int32Bytes({300, 1024, 1024, 1024}), ByteRasterStatus::Header},
    };
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("bad.fda");
        std::filesystem::remove(path);
        if (!c.bytes.empty()) {
            WriteBytes(path, c.bytes);
        }
        F3DTModel<unsigned char> raster;
        EXPECT_FALSE(LoadF3DT(path, raster));
        EXPECT_EQ(ReadByteRaster(path).status, c.asBytes);
    }
}

TEST_F(RasterFileTest, ExtraBytesAfterTheSamplesAreIgnoredAndEmptyRastersWork) {
    WriteBytes(Path("extra.fda"), Int32Bytes({300, 1, 1, 2}) + std::string("\x04\x05tail", 6));
    F3DTModel<unsigned char> raster;
    ASSERT_TRUE(LoadF3DT(Path("extra.fda"), raster));
    TORT_EXPECT_RASTER_EQ(raster, testing::MakeRaster<unsigned char>(1, 1, 2, {4, 5}));

    F3DTModel<double> empty;
    Resize(empty, 0, 3, 2);
    ASSERT_TRUE(SaveF3DT(empty, Path("empty.fda")));
    EXPECT_EQ(ReadBytes(Path("empty.fda")), Int32Bytes({303, 0, 3, 2}));
    F3DTModel<double> back;
    ASSERT_TRUE(LoadF3DT(Path("empty.fda"), back));
    EXPECT_EQ(back.W, 0);
    EXPECT_EQ(back.Size(), 0);
}

TEST_F(RasterFileTest, BlockWriterNeverReplacesWhileOtherWritersDo) {
    F3DTModel<unsigned char> volume(10, 10, 10);
    Fill(volume, static_cast<unsigned char>(1));
    WriteBytes(Path("old"), "keep me");
    EXPECT_FALSE(SaveF3DT(volume, Path("old")));
    EXPECT_EQ(ReadBytes(Path("old")), "keep me");

    ASSERT_TRUE(SaveF3DT_2(volume, Path("old")));
    const std::string stream = ReadBytes(Path("old"));
    ASSERT_TRUE(SaveF3DT_1(volume, Path("new")));
    EXPECT_EQ(ReadBytes(Path("new")), stream);

    F2DTModel<unsigned char> plane(2, 1);
    Fill(plane, static_cast<unsigned char>(9));
    ASSERT_TRUE(SaveF2DT(plane, Path("old")));
    EXPECT_EQ(ReadBytes(Path("old")), Int32Bytes({200, 2, 1}) + "\x09\x09");
}

TEST_F(RasterFileTest, WritersReportAMissingDirectory) {
    F3DTModel<double> volume(2, 2, 2);
    Fill(volume, 1.0);
    F2DTModel<double> plane(2, 2);
    Fill(plane, 1.0);
    EXPECT_FALSE(SaveF3DT(volume, Path("no/such/dir.fda")));
    EXPECT_FALSE(SaveF3DT_2(volume, Path("no/such/dir.fda")));
    EXPECT_FALSE(SaveF2DT(plane, Path("no/such/dir.fda")));
}

}  // namespace
}  // namespace tort
