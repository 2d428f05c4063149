// The fda commands end to end, in-process: refusals, headers, point files, pictures,
// synthetic volumes, info and the command line itself.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/formats/format.h"
#include "io/formats/metaimage.h"
#include "io/formats/raster.h"
#include "io/number_text.h"
#include "io/raster_file.h"
#include "tests/support/tagged_tiff.h"
#include "tests/support/test_support.h"
#include "tests/tools/fda_test_support.h"
#include "tools/fda/slice_image.h"
#include "tools/fda/slice_picture.h"
#include "tools/synthetic/synthetic_volume.h"

namespace tort {
namespace {

using testing::CrLfLines;
using testing::FdaResult;
using testing::FolderEntries;
using testing::Int32Bytes;
using testing::MakeRaster;
using testing::ReadBytes;
using testing::RunFdaCommand;
using testing::TempDirTest;
using testing::WriteBytes;

struct Picture {
    int w = 0;
    int h = 0;
    bool isColour = false;
    std::vector<unsigned char> pixels;
};

// Reads a PNG in the format it was written in (grey or RGB), through libpng.
bool ReadPng(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return false;
    }
    picture.isColour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = picture.isColour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    picture.w = static_cast<int>(image.width);
    picture.h = static_cast<int>(image.height);
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0;
}

std::array<unsigned char, 3> PixelAt(const Picture& p, int col, int row) {
    const auto at = (static_cast<std::size_t>(row) * p.w + col) * 3;
    return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2]};
}

class FdaCommandsTest : public TempDirTest {
protected:
    // A 3D unsigned-char raster file holding `values`.
    std::string SaveU8(const std::string& name, int w, int h, int z,
                       const std::vector<unsigned char>& values) {
        const std::string path = Path(name);
        EXPECT_TRUE(SaveF3DT(MakeRaster<unsigned char>(w, h, z, values), path));
        return path;
    }
    std::string SaveF64(const std::string& name, int w, int h, int z,
                        const std::vector<double>& values) {
        const std::string path = Path(name);
        EXPECT_TRUE(SaveF3DT(MakeRaster<double>(w, h, z, values), path));
        return path;
    }
    std::string SaveI32(const std::string& name, int w, int h, int z,
                        const std::vector<int>& values) {
        const std::string path = Path(name);
        EXPECT_TRUE(SaveF3DT(MakeRaster<int>(w, h, z, values), path));
        return path;
    }
};

// ---- refusals and replacing

TEST_F(FdaCommandsTest, RefusedConversionLeavesNoOutputAndNamesTheInput) {
    const std::string doubles = SaveF64("map.fda", 2, 1, 1, {1.0, 2.0});
    const std::string big = SaveF64("big.fda", 2, 1, 1, {1.0, 300.0});
    const std::string half = SaveF64("half.fda", 2, 1, 1, {1.0, 0.5});
    const std::string nan = SaveF64("nan.fda", 2, 1, 1, {std::nan(""), 1.0});
    const std::string negative = SaveI32("labels.fda", 2, 1, 1, {3, -1});
    WriteBytes(Path("short.raw"), std::string(7, '\0'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string named;
        std::string says;
        int exitValue;
    };
    const Case cases[] = {
        {"floating point to a raster without --as",
         {"convert", doubles, Path("out.fda")},
         doubles,
         "add --as u8 or --as i32",
         1},
        {"value above the u8 range",
         {"convert", big, Path("out.fda"), "--as", "u8"},
         big,
         "(1, 0, 0) is 300, outside the range of u8 (0 to 255)",
         1},
        {"fractional value to i32",
         {"convert", half, Path("out.tif"), "--as", "i32"},
         half,
         "(1, 0, 0) is 0.5, not an integer",
         1},
        {"not a number to i32",
         {"convert", nan, Path("out.npy"), "--as", "i32"},
         nan,
         "(0, 0, 0) is NaN, not a number",
         1},
        {"negative label to u8",
         {"convert", negative, Path("out.mhd"), "--as", "u8"},
         negative,
         "is -1, outside the range of u8",
         1},
        {"u16 samples to a raster",
         {"convert", doubles, Path("out.fda"), "--as", "u16"},
         "",
         "cannot hold u16 samples",
         2},
        {"raw size that does not match",
         {"convert", Path("short.raw"), Path("out.fda"), "--size", "2x2", "--type", "u8"},
         Path("short.raw"),
         "holds 7 bytes, but 2 x 2 u8",
         1},
        {"missing input",
         {"convert", Path("none.tif"), Path("out.fda")},
         Path("none.tif"),
         "no such file",
         1},
    };
    const std::set<std::string> before = FolderEntries(Dir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FdaResult r = RunFdaCommand(c.args);
        EXPECT_EQ(r.exitValue, c.exitValue);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err.find(c.exitValue == 1 ? "fda: " : "fda convert: "), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(FolderEntries(Dir()), before);
    }
}

TEST_F(FdaCommandsTest, ExistingOutputIsReplacedOnlyWithForce) {
    const std::string in = SaveU8("in.fda", 2, 2, 1, {0, 255, 255, 0});
    const std::string out = Path("out.npy");
    WriteBytes(out, "precious");
    const FdaResult refused = RunFdaCommand({"convert", in, out});
    EXPECT_EQ(refused.exitValue, 1);
    EXPECT_NE(refused.err.find("add --force"), std::string::npos);
    EXPECT_EQ(ReadBytes(out), "precious");

    const FdaResult replaced = RunFdaCommand({"convert", in, out, "--force"});
    ASSERT_EQ(replaced.exitValue, 0) << replaced.err;
    EXPECT_EQ(ReadBytes(out).substr(0, 6), "\x93NUMPY");
    EXPECT_EQ(FolderEntries(Dir()), (std::set<std::string>{"in.fda", "out.npy"}));
}

// An output that is one of the command's inputs, by any name or link, is refused even with
// --force: one line naming both, exit value 1, every file as it was.
TEST_F(FdaCommandsTest, OutputThatIsAnInputIsRefusedEvenWithForce) {
    namespace fs = std::filesystem;
    const std::string in = SaveU8("in.fda", 2, 2, 1, {0, 255, 255, 0});
    ASSERT_EQ(RunFdaCommand({"convert", in, Path("w16.tif"), "--as", "u16"}).exitValue, 0);
    ASSERT_EQ(RunFdaCommand({"convert", in, Path("w.raw")}).exitValue, 0);
    ASSERT_EQ(RunFdaCommand({"convert", in, Path("m.mhd")}).exitValue, 0);
    fs::copy_file(in, Path("r.png"));  // a raster file under a picture's name
    fs::create_hard_link(in, Path("hard.npy"));
    fs::create_hard_link(in, Path("in.mhd"));
    fs::create_symlink(in, Path("soft.fda"));
    WriteBytes(Path("points.txt"), "0;0;0\r\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string target;
        std::string input;
    };
    const Case cases[] = {
        {"convert onto itself",
         {"convert", Path("w16.tif"), Path("w16.tif"), "--as", "u8"},
         Path("w16.tif"),
         Path("w16.tif")},
        {"the data file of a header output is the raw input",
         {"convert", Path("w.raw"), Path("w.mhd"), "--size", "2x2", "--type", "u8"},
         Path("w.raw"),
         Path("w.raw")},
        {"the raw output is the data file of the header input",
         {"convert", Path("m.mhd"), Path("m.raw")},
         Path("m.raw"),
         Path("m.raw")},
        {"through a hard link", {"convert", in, Path("hard.npy")}, Path("hard.npy"), in},
        {"through a symbolic link", {"convert", in, Path("soft.fda")}, Path("soft.fda"), in},
        {"a picture onto its input",
         {"slice", Path("r.png"), Path("r.png")},
         Path("r.png"),
         Path("r.png")},
        {"a picture onto the phase input",
         {"slice", in, Path("r.png"), "--phase", Path("r.png"), "--plain"},
         Path("r.png"),
         Path("r.png")},
        {"a point file onto its raster",
         {"points", in, Path("hard.npy"), "--count", "1"},
         Path("hard.npy"),
         in},
        {"a header onto a hard link of its raster", {"mhd", in}, Path("in.mhd"), in},
    };
    std::map<std::string, std::string> before;
    for (const std::string& name : FolderEntries(Dir())) {
        before[name] = ReadBytes(Path(name));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--force");
        const FdaResult r = RunFdaCommand(args);
        EXPECT_EQ(r.exitValue, 1);
        EXPECT_EQ(r.err, "fda: " + c.target + ": would replace the input " + c.input +
                             "; inputs are never replaced, even with --force\n");
        std::map<std::string, std::string> after;
        for (const std::string& name : FolderEntries(Dir())) {
            after[name] = ReadBytes(Path(name));
        }
        EXPECT_EQ(after, before);
    }
}

TEST_F(FdaCommandsTest, RawOutputFollowsTheByteOrderAsked) {
    const std::string in = SaveI32("in.fda", 2, 1, 1, {0x01020304, -2});
    ASSERT_EQ(RunFdaCommand({"convert", in, Path("big.raw"), "--endian", "big"}).exitValue, 0);
    EXPECT_EQ(ReadBytes(Path("big.raw")), std::string("\x01\x02\x03\x04\xFF\xFF\xFF\xFE", 8));
    const FdaResult little = RunFdaCommand({"convert", in, Path("little.raw")});
    ASSERT_EQ(little.exitValue, 0);
    EXPECT_EQ(ReadBytes(Path("little.raw")), std::string("\x04\x03\x02\x01\xFE\xFF\xFF\xFF", 8));
    EXPECT_NE(little.out.find("--size 2x1x1 --type i32 --endian little"), std::string::npos);
}

// ---- MetaImage headers over raster files

std::vector<std::pair<std::string, std::string>> HeaderFields(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find(" = ");
        fields.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 3));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return fields;
}

TEST_F(FdaCommandsTest, MhdHeaderPointsPastTheRasterHeader) {
    struct Case {
        const char* name;
        std::string raster;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    F2DTModel<double> plane;
    Resize(plane, 3, 2);
    for (int i = 0; i < plane.Size(); ++i) {
        plane(i) = i * 0.25 - 1.0;
    }
    ASSERT_TRUE(SaveF2DT(plane, Path("plane.fda")));
    const Case cases[] = {
        {"3D unsigned char",
         SaveU8("volume.fda", 4, 3, 2, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}),
         {{"ObjectType", "Image"},
          {"NDims", "3"},
          {"BinaryData", "True"},
          {"BinaryDataByteOrderMSB", "False"},
          {"CompressedData", "False"},
          {"DimSize", "4 3 2"},
          {"ElementType", "MET_UCHAR"},
          {"HeaderSize", "16"},
          {"ElementDataFile", "volume.fda"}}},
        {"2D double",
         Path("plane.fda"),
         {{"ObjectType", "Image"},
          {"NDims", "2"},
          {"BinaryData", "True"},
          {"BinaryDataByteOrderMSB", "False"},
          {"CompressedData", "False"},
          {"DimSize", "3 2"},
          {"ElementType", "MET_DOUBLE"},
          {"HeaderSize", "12"},
          {"ElementDataFile", "plane.fda"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FdaResult r = RunFdaCommand({"mhd", c.raster});
        ASSERT_EQ(r.exitValue, 0) << r.err;
        const std::string header = std::filesystem::path(c.raster).replace_extension(".mhd");
        EXPECT_EQ(HeaderFields(ReadBytes(header)), c.fields);

        // Read through the header, the samples are those of the raster file.
        Volume viaHeader;
        Volume direct;
        SourceDetails details;
        std::string error;
        ASSERT_TRUE(ReadMetaImage(header, viaHeader, details, error)) << error;
        ASSERT_TRUE(ReadRasterFile(c.raster, direct, details, error)) << error;
        EXPECT_EQ(viaHeader.isPlanar, direct.isPlanar);
        ASSERT_EQ(viaHeader.Type(), direct.Type());
        std::visit(
            [&](const auto& raster) {
                using R = std::remove_cvref_t<decltype(raster)>;
                TORT_EXPECT_RASTER_EQ(raster, std::get<R>(direct.samples));
            },
            viaHeader.samples);
    }
}

TEST_F(FdaCommandsTest, MhdRefusesWhatItCannotDescribe) {
    WriteBytes(Path("colour.fda"), Int32Bytes({210, 1, 1}) + "rgb");
    WriteBytes(Path("short.fda"), Int32Bytes({300, 2, 2, 2}) + "1234567");
    WriteBytes(Path("text.fda"), "hello world, not a raster");
    for (const char* name : {"colour.fda", "short.fda", "text.fda", "missing.fda"}) {
        SCOPED_TRACE(name);
        const FdaResult r = RunFdaCommand({"mhd", Path(name)});
        EXPECT_EQ(r.exitValue, 1);
        EXPECT_NE(r.err.find(Path(name)), std::string::npos);
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::path(Path(name)).replace_extension(".mhd")));
    }
}

// ---- point files

// Checks a point file as the tortuosity tool reads it: CR LF lines of three ";"-separated
// 32-bit integers, inside the raster, each on a phase voxel.
void ExpectPointFileOnPhase(const std::string& text, const F3DTModel<unsigned char>& raster,
                            const std::set<unsigned char>& phase, std::size_t count) {
    bool allEnded = false;
    const std::vector<std::string> lines = CrLfLines(text, allEnded);
    EXPECT_TRUE(allEnded);
    EXPECT_EQ(lines.size(), count);
    std::set<std::string> distinct;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const std::size_t a = line.find(';');
        const std::size_t b = line.find(';', a + 1);
        ASSERT_NE(b, std::string::npos);
        ASSERT_EQ(line.find(';', b + 1), std::string::npos);
        const std::optional<int> x = ParseInt32(line.substr(0, a));
        const std::optional<int> y = ParseInt32(line.substr(a + 1, b - a - 1));
        const std::optional<int> z = ParseInt32(line.substr(b + 1));
        ASSERT_TRUE(x && y && z);
        ASSERT_TRUE(*x >= 0 && *x < raster.W && *y >= 0 && *y < raster.H && *z >= 0 &&
                    *z < raster.Z);
        EXPECT_EQ(phase.count(raster(*z, *y, *x)), 1u);
        distinct.insert(line);
    }
    EXPECT_EQ(distinct.size(), lines.size()) << "a point is repeated";
}

TEST_F(FdaCommandsTest, RandomPointsLieOnThePhaseAndFollowTheSeed) {
    F3DTModel<unsigned char> raster;
    MakeBooleanSpheres({.w = 12, .h = 10, .z = 6, .porosity = 0.5, .radius = 2.0, .seed = 4},
                       raster);
    const std::string in = Path("in.fda");
    ASSERT_TRUE(SaveF3DT(raster, in));
    ASSERT_EQ(
        RunFdaCommand({"points", in, Path("a.txt"), "--count", "25", "--seed", "7"}).exitValue, 0);
    ASSERT_EQ(
        RunFdaCommand({"points", in, Path("b.txt"), "--count", "25", "--seed", "7"}).exitValue, 0);
    ASSERT_EQ(
        RunFdaCommand({"points", in, Path("c.txt"), "--count", "25", "--seed", "8"}).exitValue, 0);
    ExpectPointFileOnPhase(ReadBytes(Path("a.txt")), raster, {255}, 25);
    EXPECT_EQ(ReadBytes(Path("a.txt")), ReadBytes(Path("b.txt")));
    EXPECT_NE(ReadBytes(Path("a.txt")), ReadBytes(Path("c.txt")));

    // Asking for every phase voxel gives each of them once.
    std::size_t phase = 0;
    for (const unsigned char v : raster) {
        phase += v != 0 ? 1 : 0;
    }
    ASSERT_EQ(
        RunFdaCommand({"points", in, Path("all.txt"), "--count", std::to_string(phase)}).exitValue,
        0);
    ExpectPointFileOnPhase(ReadBytes(Path("all.txt")), raster, {255}, phase);

    const FdaResult tooMany =
        RunFdaCommand({"points", in, Path("d.txt"), "--count", std::to_string(phase + 1)});
    EXPECT_EQ(tooMany.exitValue, 1);
    EXPECT_NE(tooMany.err.find("the phase has only " + std::to_string(phase)), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("d.txt")));
}

TEST_F(FdaCommandsTest, MaskInputsKeepPointsOffZeroAnd255) {
    // 0 outside the mask, 255 in the mask but not the phase, 100 and 7 the phase.
    const std::vector<unsigned char> values = {0,   255, 100, 7,   255, 0,   100, 255, 0,
                                               255, 7,   0,   100, 255, 255, 0,   7,   100};
    const std::string in = SaveU8("mask.fda", 3, 3, 2, values);
    ASSERT_EQ(RunFdaCommand({"points", in, Path("p.txt"), "--count", "7"}).exitValue, 0);
    ExpectPointFileOnPhase(ReadBytes(Path("p.txt")), MakeRaster<unsigned char>(3, 3, 2, values),
                           {100, 7}, 7);
}

TEST_F(FdaCommandsTest, IntSamplesCountByTheirLowByteLikeTheTool) {
    // 256 and 512 read as 0, so the phase is the voxels holding 1 or 257.
    const std::string in = SaveI32("labels.fda", 3, 2, 1, {256, 1, 512, 257, 0, 256});
    ASSERT_EQ(RunFdaCommand({"points", in, Path("p.txt"), "--grid", "1"}).exitValue, 0);
    EXPECT_EQ(ReadBytes(Path("p.txt")), "1;0;0\r\n0;1;0\r\n");
}

TEST_F(FdaCommandsTest, GridPointsStartAtHalfAStep) {
    std::vector<unsigned char> values(8 * 6, 255);
    values[1 * 8 + 4] = 0;  // grid voxel (4, 1) is solid
    F2DTModel<unsigned char> image;
    Resize(image, 8, 6);
    std::copy(values.begin(), values.end(), image.begin());
    ASSERT_TRUE(SaveF2DT(image, Path("image.fda")));
    const FdaResult r = RunFdaCommand({"points", Path("image.fda"), Path("g.txt"), "--grid", "3"});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    EXPECT_EQ(ReadBytes(Path("g.txt")), "1;1;0\r\n7;1;0\r\n1;4;0\r\n4;4;0\r\n7;4;0\r\n");

    // A thin 3D raster: z runs over 0..2, shorter than half a step, so its middle plane is used.
    std::vector<unsigned char> thin(4 * 4 * 3, 255);
    thin[0] = 0;
    const FdaResult t =
        RunFdaCommand({"points", SaveU8("thin.fda", 4, 4, 3, thin), Path("t.txt"), "--grid", "8"});
    ASSERT_EQ(t.exitValue, 0) << t.err;
    EXPECT_EQ(ReadBytes(Path("t.txt")), "1;1;1\r\n");
}

TEST_F(FdaCommandsTest, PointsRefuseRastersWithoutAPhase) {
    const std::string five = SaveU8("five.fda", 5, 1, 1, {0, 1, 2, 3, 4});
    const std::string flat = SaveU8("flat.fda", 2, 1, 1, {9, 9});
    const std::string map = SaveF64("map.fda", 2, 1, 1, {0.0, 1.0});
    for (const std::string& in : {five, flat, map}) {
        SCOPED_TRACE(in);
        const FdaResult r = RunFdaCommand({"points", in, Path("p.txt"), "--grid", "1"});
        EXPECT_EQ(r.exitValue, 1);
        EXPECT_NE(r.err.find(in), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(Path("p.txt")));
    }
}

// ---- pictures

TEST_F(FdaCommandsTest, GreySlicesKeepTheSamplesAlongEachAxis) {
    // 3 x 2 x 2: the value at (x, y, z) is 100 z + 10 y + x.
    const std::string in =
        SaveU8("v.fda", 3, 2, 2, {0, 1, 2, 10, 11, 12, 100, 101, 102, 110, 111, 112});
    struct Case {
        const char* axis;
        const char* plane;
        int w, h;
        std::vector<unsigned char> pixels;
    };
    const Case cases[] = {
        {"z", "1", 3, 2, {100, 101, 102, 110, 111, 112}},
        {"y", "1", 3, 2, {10, 11, 12, 110, 111, 112}},
        {"x", "2", 2, 2, {2, 12, 102, 112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        const std::string png = Path(std::string("slice_") + c.axis + ".png");
        const FdaResult r =
            RunFdaCommand({"slice", in, png, "--axis", c.axis, "--plane", c.plane, "--plain"});
        ASSERT_EQ(r.exitValue, 0) << r.err;
        Picture picture;
        ASSERT_TRUE(ReadPng(png, picture));
        EXPECT_FALSE(picture.isColour);
        EXPECT_EQ(picture.w, c.w);
        EXPECT_EQ(picture.h, c.h);
        EXPECT_EQ(picture.pixels, c.pixels);
    }
    const FdaResult outside = RunFdaCommand({"slice", in, Path("bad.png"), "--plane", "2"});
    EXPECT_EQ(outside.exitValue, 1);
    EXPECT_NE(outside.err.find("plane 2 is outside 0..1 along z"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("bad.png")));
}

TEST_F(FdaCommandsTest, MapsUseTheColourMapWithNoValueInGrey) {
    const std::string in = SaveF64("map.fda", 5, 1, 1, {0.0, 1.0, 2.0, std::nan(""), 1.5});
    const FdaResult r = RunFdaCommand({"slice", in, Path("map.png"), "--plain"});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    EXPECT_NE(r.out.find("from 1 (dark violet) to 2 (yellow)"), std::string::npos) << r.out;
    Picture picture;
    ASSERT_TRUE(ReadPng(Path("map.png"), picture));
    ASSERT_TRUE(picture.isColour);
    EXPECT_EQ(PixelAt(picture, 0, 0), kNoValueColour);
    EXPECT_EQ(PixelAt(picture, 1, 0), ViridisColour(0.0));
    EXPECT_EQ(PixelAt(picture, 2, 0), ViridisColour(1.0));
    EXPECT_EQ(PixelAt(picture, 3, 0), kNoValueColour);
    EXPECT_EQ(PixelAt(picture, 4, 0), ViridisColour(128 / 255.0));

    // A fixed range clamps the values beyond it.
    ASSERT_EQ(
        RunFdaCommand({"slice", in, Path("fixed.png"), "--min", "1.5", "--max", "4", "--plain"})
            .exitValue,
        0);
    ASSERT_TRUE(ReadPng(Path("fixed.png"), picture));
    EXPECT_EQ(PixelAt(picture, 1, 0), ViridisColour(0.0));
    EXPECT_EQ(PixelAt(picture, 4, 0), ViridisColour(0.0));
    EXPECT_EQ(PixelAt(picture, 2, 0), ViridisColour(51 / 255.0));
}

TEST_F(FdaCommandsTest, PicturesEnlargeTheVoxelsBesideAColourBar) {
    // Values 0 (no value), 1, 2, not a number (no value), 1.5 along x.
    const std::string in = SaveF64("map.fda", 5, 1, 1, {0.0, 1.0, 2.0, std::nan(""), 1.5});
    const FdaResult r = RunFdaCommand({"slice", in, Path("map.png"), "--label", "tortuosity"});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    // 103 pixels per voxel bring the 5 voxels to 515 >= 512 pixels; the axes, the bar, its
    // numbers, its legend and the caption take the rest.
    const PictureLayout layout = LayOutPicture(5, 1, 103, {1, false});
    EXPECT_NE(
        r.out.find("5 x 1 voxels drawn 103 x 103 pixels each (" + std::to_string(layout.width) +
                   " x " + std::to_string(layout.height) + " pixels"),
        std::string::npos)
        << r.out;
    Picture picture;
    ASSERT_TRUE(ReadPng(Path("map.png"), picture));
    ASSERT_TRUE(picture.isColour);
    EXPECT_EQ(layout.slice.w, 515);
    EXPECT_EQ(layout.width, picture.w);
    EXPECT_EQ(layout.height, picture.h);

    // Every pixel of a voxel's square has the voxel's colour, up to the square's edges.
    const std::array<std::array<unsigned char, 3>, 5> voxels = {kNoValueColour, ViridisColour(0.0),
                                                                ViridisColour(1.0), kNoValueColour,
                                                                ViridisColour(128 / 255.0)};
    for (int x = 0; x < 5; ++x) {
        SCOPED_TRACE(x);
        const int left = layout.slice.x + x * 103;
        for (const auto& [col, row] :
             {std::pair{left, layout.slice.y}, std::pair{left + 102, layout.slice.y + 102},
              std::pair{left + 51, layout.slice.y + 51}}) {
            EXPECT_EQ(PixelAt(picture, col, row), voxels[static_cast<std::size_t>(x)]);
        }
    }

    // The bar runs from the largest value at the top to the smallest at the bottom, and the
    // colour of 1.5, halfway, sits halfway up the bar.
    const PixelRect& bar = layout.bar;
    ASSERT_GE(bar.h, 100);
    for (int col : {bar.x, bar.x + bar.w / 2, bar.x + bar.w - 1}) {
        EXPECT_EQ(PixelAt(picture, col, bar.y), ViridisColour(1.0));
        EXPECT_EQ(PixelAt(picture, col, bar.y + bar.h - 1), ViridisColour(0.0));
    }
    int halfway = -1;
    for (int row = 0; row < bar.h; ++row) {
        if (PixelAt(picture, bar.x + bar.w / 2, bar.y + row) == voxels[4]) {
            halfway = row;
        }
    }
    EXPECT_NEAR(halfway, (bar.h - 1) / 2.0, 1.0);
    // The legend entry for "no value" has the grey of the voxels without one, and white
    // paper lies between the slice and the bar.
    ASSERT_EQ(layout.swatches.size(), 1U);
    const PixelRect& swatch = layout.swatches[0];
    EXPECT_EQ(PixelAt(picture, swatch.x + swatch.w / 2, swatch.y + swatch.h / 2), kNoValueColour);
    const std::array<unsigned char, 3> white = {255, 255, 255};
    EXPECT_EQ(PixelAt(picture, bar.x - 8, bar.y + bar.h / 2), white);
}

TEST_F(FdaCommandsTest, PictureScaleAndGreyBar) {
    // A 3 x 200 grey plane is tall already: 3 pixels per voxel reach 600; --scale 2 halves it.
    std::vector<unsigned char> values(3 * 200, 255);
    values[0] = 0;
    const std::string in = SaveU8("tall.fda", 3, 200, 1, values);
    struct Case {
        std::vector<std::string> options;
        int scale;
    };
    const Case cases[] = {{{}, 3}, {{"--scale", "2"}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        std::vector<std::string> words = {"slice", in, Path("tall.png"), "--force"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const FdaResult r = RunFdaCommand(words);
        ASSERT_EQ(r.exitValue, 0) << r.err;
        Picture picture;
        ASSERT_TRUE(ReadPng(Path("tall.png"), picture));
        const PictureLayout layout = LayOutPicture(3, 200, c.scale, {0, false});
        EXPECT_EQ(layout.slice.h, 200 * c.scale);
        EXPECT_EQ(picture.w, layout.width);
        EXPECT_EQ(picture.h, layout.height);
        // u8 pictures keep their grey levels: voxel (0, 0) black, the rest white, and a bar
        // from white at the top to black at the bottom.
        const std::array<unsigned char, 3> black = {0, 0, 0};
        const std::array<unsigned char, 3> white = {255, 255, 255};
        EXPECT_EQ(PixelAt(picture, layout.slice.x + c.scale - 1, layout.slice.y), black);
        EXPECT_EQ(PixelAt(picture, layout.slice.x + c.scale, layout.slice.y), white);
        EXPECT_EQ(PixelAt(picture, layout.bar.x + 1, layout.bar.y), white);
        EXPECT_EQ(PixelAt(picture, layout.bar.x + 1, layout.bar.y + layout.bar.h - 1), black);
    }
    EXPECT_EQ(RunFdaCommand({"slice", in, Path("huge.png"), "--scale", "100"}).exitValue, 2);
    EXPECT_FALSE(std::filesystem::exists(Path("huge.png")));
}

// The preview slice of a run marks the voxels outside the phase with 0.98 and the phase voxels
// the point did not reach with 0.99: neither may look like a tortuosity.
TEST_F(FdaCommandsTest, PreviewMarksAreNotValuesAndTheCaptionNamesTheRunsPlane) {
    const std::string in = Path("preview.fda");
    F2DTModel<double> preview;
    Resize(preview, 4, 1);
    const double samples[] = {0.98, 0.99, 1.0, 1.5};
    for (int x = 0; x < 4; ++x) {
        preview(0, x) = samples[x];
    }
    ASSERT_TRUE(SaveF2DT(preview, in));
    const FdaResult r =
        RunFdaCommand({"slice", in, Path("preview.png"), "--preview", "y=75", "--plain"});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    EXPECT_NE(r.out.find("the preview of the run's plane y = 75 of"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("from 1 (dark violet) to 1.5 (yellow)"), std::string::npos) << r.out;
    Picture picture;
    ASSERT_TRUE(ReadPng(Path("preview.png"), picture));
    EXPECT_EQ(PixelAt(picture, 0, 0), MarkColour(PixelKind::OutsidePhase));
    EXPECT_EQ(PixelAt(picture, 1, 0), MarkColour(PixelKind::NotReached));
    EXPECT_EQ(PixelAt(picture, 2, 0), ViridisColour(0.0));
    EXPECT_EQ(PixelAt(picture, 3, 0), ViridisColour(1.0));

    // Read as a plain map, the same file is a 2D image, not "plane 0 of 0..0".
    const FdaResult plain = RunFdaCommand({"slice", in, Path("plain.png"), "--plain"});
    ASSERT_EQ(plain.exitValue, 0) << plain.err;
    EXPECT_NE(plain.out.find(": the 2D image of"), std::string::npos) << plain.out;
    // A preview is a 2D slice of a map: a volume or grey levels are refused.
    const std::string volume = SaveF64("volume.fda", 2, 2, 2, {1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(RunFdaCommand({"slice", volume, Path("v.png"), "--preview", "z=0"}).exitValue, 1);
    const std::string grey = SaveU8("grey.fda", 2, 1, 1, {0, 255});
    EXPECT_EQ(RunFdaCommand({"slice", grey, Path("g.png"), "--paths"}).exitValue, 1);
}

// A map with paths holds them at ten times its largest value: they are drawn in their own
// colour and the colour bar spans the map's values, in every plane, with or without a path.
TEST_F(FdaCommandsTest, PathsHaveTheirOwnColourAndLeaveTheColourBarToTheMap) {
    // 3 x 1 x 2: plane z = 0 holds a path (20), plane z = 1 none.
    const std::string in = SaveF64("paths.fda", 3, 1, 2, {0.0, 1.0, 20.0, 1.0, 2.0, 1.5});
    struct Case {
        const char* plane;
        std::array<std::array<unsigned char, 3>, 3> pixels;
        const char* range;
    };
    const Case cases[] = {
        {"0",
         {kNoValueColour, ViridisColour(128 / 255.0), MarkColour(PixelKind::Path)},
         "from 1 (dark violet) to 1 (yellow)"},
        {"1",
         {ViridisColour(0.0), ViridisColour(1.0), ViridisColour(128 / 255.0)},
         "from 1 (dark violet) to 2 (yellow)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        const std::string png = Path(std::string("paths") + c.plane + ".png");
        const FdaResult r =
            RunFdaCommand({"slice", in, png, "--paths", "--plane", c.plane, "--plain"});
        ASSERT_EQ(r.exitValue, 0) << r.err;
        Picture picture;
        ASSERT_TRUE(ReadPng(png, picture));
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(PixelAt(picture, x, 0), c.pixels[static_cast<std::size_t>(x)]) << x;
        }
        EXPECT_NE(r.out.find(c.range), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("paths are the samples equal to 20"), std::string::npos) << r.out;
    }
}

// The face mode's d_in is 0 on the inlet, outside the phase and where the inlet does not
// reach: the input tells the three apart, and the inlet's zeros are drawn as values.
TEST_F(FdaCommandsTest, PhaseTellsTheSolidFromTheUnreachedAndTheInletZerosAreValues) {
    // 3 x 2: row y = 0 holds the inlet voxel (x = 0, distance 0), a value and an unreached
    // phase voxel; row y = 1 a solid voxel (0, outside the mask), one of the mask but not the
    // phase (255) and a value. Three intensities: the phase is 128.
    const std::string input = SaveU8("input.fda", 3, 2, 1, {128, 128, 128, 0, 255, 128});
    const std::string din = SaveF64("din.fda", 3, 2, 1, {0.0, 1.0, 0.0, 0.0, 0.0, 2.0});
    const auto outside = MarkColour(PixelKind::OutsidePhase);
    const auto unreached = MarkColour(PixelKind::NotReached);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::array<std::array<unsigned char, 3>, 6> pixels;
    };
    // The same phase as the values 2 of a label image, and as the range 2:3 of a grey one.
    const std::string labels = SaveU8("labels.fda", 3, 2, 1, {2, 2, 2, 0, 1, 2});
    const std::string grey = SaveF64("grey.fda", 3, 2, 1, {2.5, 2.0, 3.0, 0.5, 7.0, 2.25});
    const Case cases[] = {
        {"label image by --phase-value",
         {"--phase", labels, "--phase-value", "2", "--inlet", "x"},
         {ViridisColour(0.0), ViridisColour(128 / 255.0), unreached, outside, outside,
          ViridisColour(1.0)}},
        {"grey image by a range",
         {"--phase", grey, "--phase-value", "2:3", "--inlet", "x"},
         {ViridisColour(0.0), ViridisColour(128 / 255.0), unreached, outside, outside,
          ViridisColour(1.0)}},
        {"inlet along x",
         {"--phase", input, "--inlet", "x"},
         {ViridisColour(0.0), ViridisColour(128 / 255.0), unreached, outside, outside,
          ViridisColour(1.0)}},
        {"no inlet: every zero of the phase is unreached",
         {"--phase", input},
         {unreached, ViridisColour(0.0), unreached, outside, outside, ViridisColour(1.0)}},
        {"inlet along y: the first row",
         {"--phase", input, "--inlet", "y"},
         {ViridisColour(0.0), ViridisColour(128 / 255.0), ViridisColour(0.0), outside, outside,
          ViridisColour(1.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"slice", din, Path("din.png"), "--plain", "--force"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const FdaResult r = RunFdaCommand(words);
        ASSERT_EQ(r.exitValue, 0) << r.err;
        Picture picture;
        ASSERT_TRUE(ReadPng(Path("din.png"), picture));
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(PixelAt(picture, i % 3, i / 3), c.pixels[static_cast<std::size_t>(i)]) << i;
        }
    }
    // The input must be the map's: same size, 2 to 4 intensities.
    const std::string small = SaveU8("small.fda", 2, 2, 1, {0, 255, 255, 0});
    EXPECT_EQ(RunFdaCommand({"slice", din, Path("a.png"), "--phase", small}).exitValue, 1);
    const std::string flat = SaveU8("flat.fda", 3, 2, 1, {7, 7, 7, 7, 7, 7});
    const FdaResult one = RunFdaCommand({"slice", din, Path("b.png"), "--phase", flat});
    EXPECT_EQ(one.exitValue, 1);
    EXPECT_NE(one.err.find("holds a single intensity"), std::string::npos) << one.err;
    EXPECT_EQ(RunFdaCommand({"slice", din, Path("c.png"), "--inlet", "x"}).exitValue, 2);
    // Without the value, a label image has no phase to tell: which label was it?
    const FdaResult label = RunFdaCommand({"slice", din, Path("d.png"), "--phase", labels});
    EXPECT_EQ(label.exitValue, 1);
    EXPECT_NE(label.err.find("is a label image of 3 values, none 255: give the value the map's "
                             "phase was made with, --phase-value V (or LO:HI)"),
              std::string::npos)
        << label.err;
    const FdaResult none =
        RunFdaCommand({"slice", din, Path("e.png"), "--phase", grey, "--phase-value", "4:5"});
    EXPECT_EQ(none.exitValue, 1);
    EXPECT_NE(none.err.find("has no voxel with a value from 4 to 5"), std::string::npos)
        << none.err;
    EXPECT_EQ(RunFdaCommand({"slice", din, Path("f.png"), "--phase-value", "2"}).exitValue, 2);
}

TEST(FdaPictureTest, MarkColoursAreFarFromEveryColourOfTheMap) {
    for (const PixelKind kind :
         {PixelKind::NoValue, PixelKind::OutsidePhase, PixelKind::NotReached, PixelKind::Path}) {
        SCOPED_TRACE(std::string(MarkName(kind)));
        const std::array<unsigned char, 3> mark = MarkColour(kind);
        int nearest = 3 * 255;
        for (int i = 0; i < 256; ++i) {
            const std::array<unsigned char, 3> map = ViridisColour(i / 255.0);
            int distance = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                distance += std::abs(int{mark[c]} - int{map[c]});
            }
            nearest = std::min(nearest, distance);
        }
        EXPECT_GE(nearest, 60);
    }
}

TEST(FdaPictureTest, TicksAndScaleBarsAreRoundNumbers) {
    EXPECT_EQ(TickVoxels(80, 7, 48), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70}));
    EXPECT_EQ(TickVoxels(5, 103, 48), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(TickVoxels(600, 1, 48),
              (std::vector<int>{0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550}));
    struct Case {
        const char* name;
        int voxels;
        double size;
        const char* unit;
        double wantVoxels;
        const char* wantLabel;
    };
    const Case cases[] = {
        {"micrometres", 80, 2.5, "um", 20.0, "50 um"},
        {"fractions of a unit", 300, 0.0013, "mm", 76.923076923076934, "0.1 mm"},
        {"no unit, no bar", 80, 2.5, "", 0.0, nullptr},
        {"no room for a round length", 1, 3.0, "um", 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ScaleBar> bar = ChooseScaleBar(c.voxels, c.size, c.unit);
        ASSERT_EQ(bar.has_value(), c.wantLabel != nullptr);
        if (bar) {
            EXPECT_DOUBLE_EQ(bar->voxels, c.wantVoxels);
            EXPECT_EQ(bar->label, c.wantLabel);
        }
    }
}

TEST_F(FdaCommandsTest, ScaleBarUnderThePlaneWhenTheVoxelSizeIsKnown) {
    const std::string in = SaveF64("map.fda", 80, 2, 1, std::vector<double>(160, 1.0));
    const FdaResult r = RunFdaCommand(
        {"slice", in, Path("bar.png"), "--scale", "4", "--spacing", "2.5,2.5,1", "--unit", "um"});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    Picture picture;
    ASSERT_TRUE(ReadPng(Path("bar.png"), picture));
    const PictureLayout layout = LayOutPicture(80, 2, 4, {1, true});
    ASSERT_EQ(picture.h, layout.height);
    // 50 um are 20 voxels of 2.5 um, 80 pixels at 4 pixels per voxel.
    const PixelRect& row = layout.scaleBar;
    const std::array<unsigned char, 3> white = {255, 255, 255};
    EXPECT_NE(PixelAt(picture, row.x + 1, row.y + 12), white);
    EXPECT_NE(PixelAt(picture, row.x + 78, row.y + 12), white);
    EXPECT_EQ(PixelAt(picture, row.x + 81, row.y + 12), white);
}

TEST(FdaViridisTest, EndsAndMiddleMatchTheReferenceColours) {
    // Reference colours of the map at 0, 0.5 and 1 (#440154, #21908C, #FDE725), within 3.
    const std::array<std::array<int, 3>, 3> reference = {
        {{68, 1, 84}, {33, 144, 140}, {253, 231, 37}}};
    const double at[] = {0.0, 0.5, 1.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::array<unsigned char, 3> c = ViridisColour(at[i]);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(c[k], reference[i][k], 4) << "t = " << at[i];
        }
    }
}

// ---- synthetic volumes

TEST_F(FdaCommandsTest, SynthWritesTheBooleanModelAndA2DRasterForDepthOne) {
    struct Case {
        const char* name;
        const char* size;
        SphereModel model;
        int typeCode;
    };
    const Case cases[] = {
        {"3D", "9x7x5", {.w = 9, .h = 7, .z = 5, .porosity = 0.3, .radius = 1.5, .seed = 11}, 300},
        {"depth 1",
         "9x7x1",
         {.w = 9, .h = 7, .z = 1, .porosity = 0.3, .radius = 1.5, .seed = 11},
         200},
        {"W x H", "9x7", {.w = 9, .h = 7, .z = 1, .porosity = 0.3, .radius = 1.5, .seed = 11}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Path(std::string("synth_") + c.size + ".fda");
        const FdaResult r = RunFdaCommand({"synth", out, "--size", c.size, "--porosity", "0.3",
                                           "--radius", "1.5", "--seed", "11"});
        ASSERT_EQ(r.exitValue, 0) << r.err;
        EXPECT_EQ(GetTypeFastDAtA(out), c.typeCode);
        F3DTModel<unsigned char> expected;
        MakeBooleanSpheres(c.model, expected);
        const std::string samples = ReadBytes(out).substr(c.typeCode == 300 ? 16 : 12);
        EXPECT_EQ(samples, std::string(expected.begin(), expected.end()));
    }
    const FdaResult bad =
        RunFdaCommand({"synth", Path("x.fda"), "--size", "4x4x4", "--porosity", "0"});
    EXPECT_EQ(bad.exitValue, 2);
    EXPECT_FALSE(std::filesystem::exists(Path("x.fda")));
}

// ---- info

TEST_F(FdaCommandsTest, InfoDescribesAMaskInput) {
    const std::string in = SaveU8("mask.fda", 3, 2, 1, {0, 255, 100, 100, 255, 100});
    WriteBytes(in, ReadBytes(in) + "xy");  // two stray bytes after the samples
    const FdaResult r = RunFdaCommand({"info", in});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    EXPECT_EQ(r.out, "file: " + in +
                         "\n"
                         "format: raster file, type code 300\n"
                         "samples: u8 (unsigned 8-bit integer)\n"
                         "dimensions: 3D, 3 x 2 x 1 (6 voxels)\n"
                         "voxel size: not stated\n"
                         "file size: 24 bytes = 16 header + 6 samples + 2 ignored after the "
                         "samples\n"
                         "minimum: 0\n"
                         "maximum: 255\n"
                         "distinct values: 3: 0 (1), 100 (3), 255 (2)\n"
                         "phase: values other than 0 and 255 (mask input of 3 values), 3 of 6 "
                         "voxels (fraction 0.500000)\n");
}

// A label image is named as such, with the voxels of each value and the --phase to write.
TEST_F(FdaCommandsTest, InfoNamesALabelImage) {
    const std::string in = SaveU8("labels.fda", 3, 2, 1, {0, 1, 2, 2, 1, 1});
    const FdaResult r = RunFdaCommand({"info", in});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    EXPECT_NE(r.out.find("\nphase: a label image of 3 values (0: 1 voxel, 1: 3 voxels, 2: 2 "
                         "voxels) and none 255: its phase under the rule of mask inputs would be "
                         "every nonzero voxel, its whole mask, 5 of 6 voxels (fraction "
                         "0.833333); name the phase with --phase 0, --phase 1 or --phase 2\n"),
              std::string::npos)
        << r.out;
}

TEST_F(FdaCommandsTest, InfoShowsTheVoxelSizeAndConvertKeepsIt) {
    WriteBytes(Path("a.mha"),
               "ObjectType = Image\nNDims = 3\nDimSize = 2 1 1\nElementSpacing = 0.5 0.5 2\n"
               "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n\x01\x02");
    ASSERT_EQ(RunFdaCommand({"convert", Path("a.mha"), Path("b.mha")}).exitValue, 0);
    const FdaResult r = RunFdaCommand({"info", Path("b.mha")});
    ASSERT_EQ(r.exitValue, 0) << r.err;
    EXPECT_NE(r.out.find("\nvoxel size: 0.5 x 0.5 x 2 (x, y, z), from the file's MetaImage "
                         "ElementSpacing\n"),
              std::string::npos)
        << r.out;

    // A resolution that is no voxel size is named as such.
    ASSERT_TRUE(testing::WriteTaggedTiff(
        Path("screen.tif"), MakeRaster<unsigned char>(2, 1, 1, {0, 255}), "", {96, 96, 2}));
    const FdaResult screen = RunFdaCommand({"info", Path("screen.tif")});
    ASSERT_EQ(screen.exitValue, 0) << screen.err;
    EXPECT_NE(screen.out.find("\nvoxel size: not stated (the file holds a resolution of 96 dots "
                              "per inch, a screen default, not a voxel size)\n"),
              std::string::npos)
        << screen.out;
}

TEST_F(FdaCommandsTest, InfoReportsAShortRasterFile) {
    WriteBytes(Path("short.fda"), Int32Bytes({301, 2, 2, 2}) + std::string(31, '\0'));
    const FdaResult r = RunFdaCommand({"info", Path("short.fda")});
    EXPECT_EQ(r.exitValue, 1);
    EXPECT_EQ(r.out, "file: " + Path("short.fda") + "\nformat: raster file, type code 301\n");
    EXPECT_EQ(r.err, "fda: " + Path("short.fda") +
                         ": the header announces 2 x 2 x 2 samples (32 bytes after the header) "
                         "but the file holds 31\n");
}

// ---- the command line

TEST(FdaCommandLineTest, HelpAndUsageErrors) {
    for (const char* command : {"info", "convert", "mhd", "slice", "synth", "points"}) {
        SCOPED_TRACE(command);
        const FdaResult help = RunFdaCommand({command, "--help"});
        EXPECT_EQ(help.exitValue, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: fda ") + command, 0), 0u);
        const FdaResult missing = RunFdaCommand({command});
        EXPECT_EQ(missing.exitValue, 2);
        EXPECT_NE(missing.err.find(std::string("fda ") + command + ": expects"), std::string::npos);
    }
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "Usage: fda COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"convert", "a.fda", "b.fda", "--colour"}, "unknown option --colour"},
        {{"convert", "a.fda", "b.xyz"}, "cannot tell the format of b.xyz"},
        {{"convert", "a.fda", "b.fda", "--as", "u12"}, "--as 'u12' is not"},
        {{"synth", "a.fda", "--size", "4x0x4"}, "--size '4x0x4' is not"},
        {{"points", "a.fda", "p.txt"}, "give either --count N or --grid STEP"},
        {{"slice", "a.fda", "a.tif"}, "must have the extension .png"},
        {{"slice", "a.fda", "a.png", "--scale", "0"}, "--scale '0' is not a positive integer"},
        {{"slice", "a.fda", "a.png", "--plain", "--scale", "2"}, "do not go with it"},
        {{"slice", "a.fda", "a.png", "--spacing", "1,1,1"}, "--spacing and --unit go together"},
        {{"slice", "a.fda", "a.png", "--spacing", "1,0,1", "--unit", "um"}, "is not three"},
        {{"slice", "a.fda", "a.png", "--preview", "w=3"}, "is not x=K, y=K or z=K"},
        {{"slice", "a.fda", "a.png", "--preview", "y=3", "--axis", "x"}, "do not go with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const FdaResult r = RunFdaCommand(c.args);
        EXPECT_EQ(r.exitValue, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunFdaCommand({"--help"}).exitValue, 0);
}

}  // namespace
}  // namespace tort
