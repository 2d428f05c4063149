// Reading images of every format through one call: voxel sizes from TIFF descriptions,
// resolution tags and MetaImage headers, folders of TIFF slices, NumPy headers as numpy reads
// them, and the refusals of empty, truncated and impossible images before anything is read.
#include "io/image_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "io/formats/slice_folder.h"
#include "io/formats/tiff.h"
#include "io/formats/voxel_size_text.h"
#include "io/number_text.h"
#include "tests/support/tagged_tiff.h"
#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::TempDirTest;
using testing::WriteBytes;

VoxelSize Stated(double x, double y, double z, std::string unit, VoxelSizeSource source) {
    VoxelSize size{x, y, z, std::move(unit), true, source, {}};
    return size;
}

// An image left in voxels, with what the file holds instead.
VoxelSize NotStated(std::string note) {
    VoxelSize size;
    size.note = std::move(note);
    return size;
}

void ExpectVoxelSize(const VoxelSize& got, const VoxelSize& want) {
    EXPECT_EQ(got.isStated, want.isStated);
    EXPECT_DOUBLE_EQ(got.x, want.x);
    EXPECT_DOUBLE_EQ(got.y, want.y);
    EXPECT_DOUBLE_EQ(got.z, want.z);
    EXPECT_EQ(got.unit, want.unit);
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(got.note, want.note);
}

constexpr VoxelSizeSource kImageJ = VoxelSizeSource::ImageJ;
constexpr VoxelSizeSource kOme = VoxelSizeSource::Ome;
constexpr VoxelSizeSource kTags = VoxelSizeSource::TiffResolution;

struct VoxelCase {
    const char* name;
    const char* description;
    TiffResolution resolution;
    VoxelSize want;
};

TEST(TiffVoxelSizeTest, ReadsImageJOmeAndMetricResolutionTags) {
    const std::string ome =
        "<?xml version=\"1.0\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
        "<Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" SizeX=\"4\" SizeY=\"3\" SizeZ=\"2\" "
        "PhysicalSizeX=\"0.65\" PhysicalSizeY=\"0.65\" PhysicalSizeZ=\"2\" "
        "PhysicalSizeZUnit=\"nm\"/></Image></OME>";
    const std::string omeMetres =
        "<ome:OME xmlns:ome=\"x\"><ome:Image><ome:Pixels SizeZ=\"1\" PhysicalSizeX=\"4.2e-06\" "
        "PhysicalSizeXUnit=\"m\" PhysicalSizeZ=\"1\" PhysicalSizeZUnit=\"pixel\"/></ome:Image>"
        "</ome:OME>";
    // z is 1e95 m, within the bounds, but 1e104 nm in the unit of x.
    const std::string omeOverflow =
        "<OME><Image><Pixels PhysicalSizeX=\"3\" PhysicalSizeXUnit=\"nm\" PhysicalSizeZ=\"1e95\" "
        "PhysicalSizeZUnit=\"m\"/></Image></OME>";
    const VoxelCase cases[] = {
        {"imagej micron stack",
         "ImageJ=1.54f\nimages=3\nslices=3\nunit=micron\nspacing=2.5\n",
         {0.5, 0.5, 1},
         Stated(2, 2, 2.5, "um", kImageJ)},
        {"imagej escaped micro sign",
         "ImageJ=1.54f\nunit=\\u00B5m\n",
         {4, 4, 1},
         Stated(0.25, 0.25, 0.25, "um", kImageJ)},
        {"imagej micro sign in Latin-1",
         "ImageJ=1.54f\nunit=\xB5m\n",
         {4, 4, 1},
         Stated(0.25, 0.25, 0.25, "um", kImageJ)},
        {"imagej width 1 without tags",
         "ImageJ=1.54f\nunit=mm\nspacing=3\n",
         {},
         Stated(1, 1, 3, "mm", kImageJ)},
        {"imagej without unit", "ImageJ=1.54f\nimages=3\n", {0.5, 0.5, 1}, VoxelSize()},
        {"imagej anisotropic resolution",
         "ImageJ=\nunit=nm\n",
         {0.4, 0.2, 1},
         Stated(2.5, 5, 2.5, "nm", kImageJ)},
        {"imagej in inches, from 100 dpi",
         "ImageJ=1.54f\nunit=inch\n",
         {100, 100, 2},
         NotStated("an ImageJ calibration of 0.01 x 0.01 x 0.01 in, which ImageJ derives from "
                   "a resolution in dots per inch, not a voxel size")},
        {"ome micrometres by default, z in nm",
         ome.c_str(),
         {72, 72, 2},
         Stated(0.65, 0.65, 0.002, "um", kOme)},
        {"ome metres, z in pixels of a plane ignored",
         omeMetres.c_str(),
         {},
         Stated(4.2e-06, 4.2e-06, 4.2e-06, "m", kOme)},
        {"ome z beyond range in the unit of x",
         omeOverflow.c_str(),
         {},
         NotStated("OME metadata z size '1e+104 nm', not a voxel size from 1e-100 to 1e100")},
        {"centimetre resolution", "", {1000, 500, 3}, Stated(10, 20, 10, "um", kTags)},
        {"2000 pixels per centimetre", "scanner", {2000, 2000, 3}, Stated(5, 5, 5, "um", kTags)},
        {"72 dpi",
         "",
         {72, 72, 2},
         NotStated("a resolution of 72 dots per inch, a screen default, not a voxel size")},
        {"96 dpi, y absent",
         "",
         {96, std::nullopt, 2},
         NotStated("a resolution of 96 dots per inch, a screen default, not a voxel size")},
        {"254 dpi",
         "scanner",
         {254, 254, 2},
         NotStated("a resolution of 254 dots per inch, a print setting, not a voxel size")},
        {"300 by 150 dpi",
         "",
         {300, 150, 2},
         NotStated("a resolution of 300 x 150 dots per inch, a print setting, not a voxel size")},
        {"72 dpi per centimetre, as a float",
         "",
         {static_cast<float>(72 / 2.54), static_cast<float>(72 / 2.54), 3},
         NotStated("a resolution of 28.3465 pixels per centimetre, the screen default of 72 "
                   "dots per inch, not a voxel size")},
        {"96 dpi per centimetre, 6 digits",
         "",
         {37.7953, 37.7953, 3},
         NotStated("a resolution of 37.7953 pixels per centimetre, the screen default of 96 "
                   "dots per inch, not a voxel size")},
        {"2835 pixels per metre",
         "",
         {28.35, 28.35, 3},
         NotStated("a resolution of 28.35 pixels per centimetre, the screen default of 72 dots "
                   "per inch, not a voxel size")},
        {"near the screen default but not it",
         "",
         {28.4, 28.4, 3},
         Stated(352.1127, 352.1127, 352.1127, "um", kTags)},
        {"72 dpi along x only, per centimetre",
         "",
         {28.3465, 100, 3},
         Stated(352.7772, 100, 352.7772, "um", kTags)},
        {"resolution without unit",
         "",
         {2, 2, 1},
         NotStated("a resolution of 2 pixels per unit with no unit named, not a voxel size")},
        {"nothing stated", "", {}, VoxelSize()},
        {"zero resolution per centimetre",
         "",
         {0, 0, 3},
         NotStated("TIFF pixel width 1 / XResolution 'inf', not a voxel size from 1e-100 to "
                   "1e100")},
        {"zero resolution per inch", "", {0, 0, 2}, VoxelSize()},
    };
    for (const VoxelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectVoxelSize(TiffVoxelSize(c.description, c.resolution), c.want);
    }
}

TEST(BoundedVoxelSizeTest, SizesOutsideTheSpacingBoundsAreNotUsed) {
    ExpectVoxelSize(BoundedVoxelSize(Stated(1e-100, 1, 1e100, "m", kOme)),
                    Stated(1e-100, 1, 1e100, "m", kOme));
    ExpectVoxelSize(BoundedVoxelSize(Stated(0.5, 0.5, 1e101, "", VoxelSizeSource::MetaImageSize)),
                    NotStated("MetaImage ElementSize z size '1e+101', not a voxel size from "
                              "1e-100 to 1e100"));
    ExpectVoxelSize(BoundedVoxelSize(NotStated("a note")), NotStated("a note"));
}

TEST(NaturalLessTest, OrdersNumbersByValue) {
    std::vector<std::string> names = {"s10.tif", "s2.tif",  "s1.tif",  "s02.tif",
                                      "a.tif",   "s1b.tif", "s100.tif"};
    std::sort(names.begin(), names.end(), NaturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"a.tif", "s1.tif", "s1b.tif", "s02.tif", "s2.tif",
                                               "s10.tif", "s100.tif"}));
}

class ImageFileTest : public TempDirTest {
protected:
    // A u8 volume whose slice z holds the value base + z everywhere.
    static Volume Layers(int w, int h, int z, int base) {
        Volume v;
        ResizeVolume(v, SampleType::U8, w, h, z);
        auto& r = std::get<F3DTModel<unsigned char>>(v.samples);
        for (int i = 0; i < r.Size(); ++i) {
            r(i) = static_cast<unsigned char>(base + i / (w * h));
        }
        v.isPlanar = z == 1;
        return v;
    }

    void WriteSlice(const std::string& name, int w, int h, int value) {
        std::string error;
        ASSERT_TRUE(WriteTiff(Layers(w, h, 1, value), Path(name), error)) << error;
    }

    // The image read and its samples converted to int, as fda convert --as i32 does.
    ImageStatus Read(const std::string& name, F3DTModel<int>& out, ImageInfo& info,
                     std::string& reason) {
        Volume volume;
        const ImageStatus status = ReadImage(Path(name), ImageReadOptions(), volume, info, reason);
        if (status == ImageStatus::Read) {
            if (!ConvertSamples(volume, SampleType::I32, reason)) {
                ADD_FAILURE() << reason;
                return status;
            }
            out = std::move(std::get<F3DTModel<int>>(volume.samples));
        }
        return status;
    }
};

TEST_F(ImageFileTest, TiffStackKeepsItsVoxelSizeThroughWriteAndRead) {
    Volume v = Layers(4, 3, 5, 1);
    v.voxelSize = Stated(0.4, 0.4, 1.5, "um", kImageJ);
    std::string error;
    ASSERT_TRUE(WriteTiff(v, Path("stack.tif"), error)) << error;
    Volume read;
    ImageInfo info;
    ASSERT_EQ(ReadImage(Path("stack.tif"), {}, read, info, error), ImageStatus::Read) << error;
    const F3DTModel<unsigned char>& out = std::get<F3DTModel<unsigned char>>(read.samples);
    EXPECT_EQ(info.format, FileFormat::Tiff);
    EXPECT_EQ(out.W, 4);
    EXPECT_EQ(out.Z, 5);
    EXPECT_EQ(out(4, 2, 3), 5);
    EXPECT_EQ(info.voxelSize, v.voxelSize);
}

// Files as other programs write them, read through ReadImage: the voxel size taken, or none
// with what the file holds instead.
TEST_F(ImageFileTest, VoxelSizeOfFilesFromOtherPrograms) {
    struct FileCase {
        const char* name;
        std::string description;
        TiffResolution resolution;
        VoxelSize want;
    };
    const std::string ome =
        "<OME><Image><Pixels PhysicalSizeX=\"0.325\" PhysicalSizeY=\"0.325\" PhysicalSizeZ=\"1\" "
        "PhysicalSizeXUnit=\"\xC2\xB5m\"/></Image></OME>";
    const FileCase cases[] = {
        {"72 dpi",
         "",
         {72, 72, 2},
         NotStated("a resolution of 72 dots per inch, a screen default, not a voxel size")},
        {"96 dpi",
         "",
         {96, 96, 2},
         NotStated("a resolution of 96 dots per inch, a screen default, not a voxel size")},
        {"300 dpi",
         "",
         {300, 300, 2},
         NotStated("a resolution of 300 dots per inch, a print setting, not a voxel size")},
        {"72 dpi per centimetre",
         "",
         {72 / 2.54, 72 / 2.54, 3},
         NotStated("a resolution of 28.3465 pixels per centimetre, the screen default of 72 "
                   "dots per inch, not a voxel size")},
        {"5 um as 2000 pixels per centimetre", "", {2000, 2000, 3}, Stated(5, 5, 5, "um", kTags)},
        {"resolution without unit",
         "",
         {2000, 2000, 1},
         NotStated("a resolution of 2000 pixels per unit with no unit named, not a voxel size")},
        {"imagej micrometres",
         "ImageJ=1.54f\nimages=1\nunit=micron\n",
         {2, 4, 1},
         Stated(0.5, 0.25, 0.5, "um", kImageJ)},
        {"imagej inches",
         "ImageJ=1.54f\nunit=inch\n",
         {72, 72, 1},
         NotStated("an ImageJ calibration of 0.01388889 x 0.01388889 x 0.01388889 in, which "
                   "ImageJ derives from a resolution in dots per inch, not a voxel size")},
        {"imagej z beyond the spacing bounds",
         "ImageJ=1.54f\nunit=um\nspacing=1e300\n",
         {},
         NotStated("ImageJ spacing '1e300', not a voxel size from 1e-100 to 1e100")},
        {"ome over a 72 dpi resolution", ome, {72, 72, 2}, Stated(0.325, 0.325, 1, "um", kOme)},
        {"nothing", "", {}, VoxelSize()},
    };
    const F3DTModel<unsigned char> samples =
        testing::MakeRaster<unsigned char>(2, 2, 1, {0, 1, 1, 0});
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing::WriteTaggedTiff(Path("a.tif"), samples, c.description, c.resolution));
        Volume volume;
        ImageInfo info;
        std::string reason;
        ASSERT_EQ(ReadImage(Path("a.tif"), {}, volume, info, reason), ImageStatus::Read) << reason;
        ExpectVoxelSize(info.voxelSize, c.want);
    }

    // A folder of slices takes the first slice's, note included.
    std::filesystem::create_directory(Path("slices"));
    for (const char* name : {"s1.tif", "s2.tif"}) {
        ASSERT_TRUE(testing::WriteTaggedTiff(Path(std::string("slices/") + name), samples, "",
                                             {96, 96, 2}));
    }
    Volume volume;
    ImageInfo info;
    std::string reason;
    ASSERT_EQ(ReadImage(Path("slices"), {}, volume, info, reason), ImageStatus::Read) << reason;
    ExpectVoxelSize(info.voxelSize, cases[1].want);

    // MetaImage: anisotropic ElementSpacing and ElementSize alone.
    struct MetaCase {
        const char* name;
        const char* line;
        VoxelSize want;
    };
    const MetaCase metaCases[] = {
        {"anisotropic spacing", "ElementSpacing = 0.5 0.5 2\n",
         Stated(0.5, 0.5, 2, "", VoxelSizeSource::MetaImageSpacing)},
        {"element size alone", "ElementSize = 3 3 3\n",
         Stated(3, 3, 3, "", VoxelSizeSource::MetaImageSize)},
    };
    for (const MetaCase& c : metaCases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("a.mha"), std::string("ObjectType = Image\nNDims = 3\nDimSize = 2 1 1\n") +
                                      c.line +
                                      "ElementType = MET_UCHAR\nElementDataFile = LOCAL\nab");
        ASSERT_EQ(ReadImage(Path("a.mha"), {}, volume, info, reason), ImageStatus::Read) << reason;
        ExpectVoxelSize(info.voxelSize, c.want);
    }
}

// The one check of a voxel size over every format that states one, with the values that
// once crashed a run, reported infinities or put the x size in silently: a TIFF is left in
// voxels with a note naming the field and the value, a MetaImage is refused naming them, and
// --spacing refuses them. No row may come back with a stated size.
TEST_F(ImageFileTest, EveryStatedVoxelSizeGoesThroughOneCheck) {
    const std::string fault = "', not a voxel size from 1e-100 to 1e100";
    const F3DTModel<unsigned char> samples =
        testing::MakeRaster<unsigned char>(2, 2, 1, {0, 1, 1, 0});
    const auto readTiff = [&](const std::string& description, const TiffResolution& resolution) {
        EXPECT_TRUE(testing::WriteTaggedTiff(Path("a.tif"), samples, description, resolution));
        Volume volume;
        ImageInfo info;
        std::string reason;
        EXPECT_EQ(ReadImage(Path("a.tif"), {}, volume, info, reason), ImageStatus::Read) << reason;
        return info.voxelSize;
    };
    const auto ome = [](const std::string& attributes) {
        return "<OME><Image><Pixels SizeZ=\"3\" " + attributes + "/></Image></OME>";
    };
    for (const std::string value : {"0", "-2", "NaN", "inf", "1e308", "1e-320"}) {
        SCOPED_TRACE(value);
        {
            SCOPED_TRACE("ImageJ spacing");
            ExpectVoxelSize(
                readTiff("ImageJ=1.54f\nimages=3\nslices=3\nunit=um\nspacing=" + value + "\n",
                         {2, 2, 1}),
                NotStated("ImageJ spacing '" + value + fault));
        }
        {
            SCOPED_TRACE("OME PhysicalSizeZ");
            ExpectVoxelSize(
                readTiff(ome("PhysicalSizeX=\"0.5\" PhysicalSizeZ=\"" + value + "\""), {72, 72, 2}),
                NotStated("OME PhysicalSizeZ '" + value + fault));
        }
        {
            SCOPED_TRACE("OME PhysicalSizeX");
            ExpectVoxelSize(readTiff(ome("PhysicalSizeX=\"" + value + "\" PhysicalSizeZ=\"2\""),
                                     {1000, 1000, 3}),
                            NotStated("OME PhysicalSizeX '" + value + fault));
        }
        // Resolution tags hold pixels per unit: the size's inverse, which a file may hold as
        // 0 or as a float too small to invert. Given here as numbers a writer cannot store.
        const double size = std::strtod(value.c_str(), nullptr);
        for (const auto& [name, description, unit] :
             {std::tuple{"TIFF resolution", "", 3},
              std::tuple{"ImageJ resolution", "ImageJ=\nunit=um\n", 1}}) {
            SCOPED_TRACE(name);
            const double scale = unit == 3 ? 1e4 : 1.0;
            const VoxelSize got = TiffVoxelSize(description, {scale / size, 1, unit});
            EXPECT_FALSE(got.isStated);
            EXPECT_NE(got.note.find("pixel width 1 / XResolution '"), std::string::npos)
                << got.note;
            EXPECT_TRUE(got.note.ends_with(fault)) << got.note;
        }
        for (const std::string key : {"ElementSpacing", "ElementSize"}) {
            SCOPED_TRACE(key);
            WriteBytes(Path("a.mha"), "ObjectType = Image\nNDims = 3\nDimSize = 2 1 1\n" + key +
                                          " = 1 1 " + value +
                                          "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\nab");
            Volume volume;
            ImageInfo info;
            std::string reason;
            EXPECT_EQ(ReadImage(Path("a.mha"), {}, volume, info, reason), ImageStatus::Invalid);
            EXPECT_EQ(reason, key + " '" + value + fault);
        }
        EXPECT_FALSE(ParseSpacing("1,1," + value)) << "--spacing";
        EXPECT_FALSE(ParseVoxelSizeValue(value));
    }

    // A unit this reader does not know, on any axis, and a z in pixels of a stack.
    ExpectVoxelSize(readTiff("ImageJ=1.54f\nunit=furlong\nspacing=2\n", {2, 2, 1}),
                    NotStated("ImageJ unit 'furlong', not a length unit known here (nm, um, mm, "
                              "cm, m, in)"));
    ExpectVoxelSize(
        readTiff(ome("PhysicalSizeX=\"0.5\" PhysicalSizeZ=\"200\" PhysicalSizeZUnit=\"\u00c5\""),
                 {}),
        NotStated("OME PhysicalSizeZUnit '\u00c5', not a length unit known here (nm, um, mm, cm, "
                  "m, in)"));
    ExpectVoxelSize(readTiff(ome("PhysicalSizeX=\"5\" PhysicalSizeXUnit=\"\u00c5\""), {}),
                    NotStated("OME PhysicalSizeXUnit '\u00c5', not a length unit known here (nm, "
                              "um, mm, cm, m, in)"));
    ExpectVoxelSize(
        readTiff(ome("PhysicalSizeX=\"0.5\" PhysicalSizeZ=\"1\" PhysicalSizeZUnit=\"pixel\""), {}),
        NotStated("OME PhysicalSizeZUnit 'pixel', not a length unit known here (nm, um, mm, cm, "
                  "m, in)"));
    // What is absent still takes x: a z that a plane or a stack does not state.
    ExpectVoxelSize(readTiff(ome("PhysicalSizeX=\"0.5\" PhysicalSizeZ=\"2\" "
                                 "PhysicalSizeZUnit=\"mm\""),
                             {}),
                    Stated(0.5, 0.5, 2000, "um", kOme));
    ExpectVoxelSize(readTiff("ImageJ=1.54f\nunit=mm\n", {4, 4, 1}),
                    Stated(0.25, 0.25, 0.25, "mm", kImageJ));
}

TEST_F(ImageFileTest, SliceFolderIsReadInNaturalOrder) {
    std::filesystem::create_directory(Path("slices"));
    for (int i : {10, 2, 1}) {
        WriteSlice("slices/img" + std::to_string(i) + ".tif", 3, 2, i);
    }
    WriteBytes(Path("slices/notes.txt"), "not a slice");
    WriteBytes(Path("slices/.hidden.tif"), "not a slice either");
    F3DTModel<int> out;
    ImageInfo info;
    std::string reason;
    ASSERT_EQ(Read("slices", out, info, reason), ImageStatus::Read) << reason;
    EXPECT_EQ(info.format, FileFormat::SliceFolder);
    ASSERT_EQ(out.Z, 3);
    EXPECT_EQ(out(0, 0, 0), 1);
    EXPECT_EQ(out(1, 0, 0), 2);
    EXPECT_EQ(out(2, 1, 2), 10);
}

TEST_F(ImageFileTest, SliceFolderRefusalsNameTheSlice) {
    struct Case {
        const char* name;
        int secondW;
        int secondDepth;
        const char* want;
    };
    const Case cases[] = {
        {"other size", 4, 1, "slice 'b.tif': holds 4 x 2 u8 samples, slice 'a.tif' 3 x 2 u8"},
        {"several pages", 3, 2, "slice 'b.tif': holds 2 pages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = std::string("f_") + std::to_string(c.secondW + c.secondDepth);
        std::filesystem::create_directory(Path(dir));
        WriteSlice(dir + "/a.tif", 3, 2, 1);
        std::string error;
        ASSERT_TRUE(WriteTiff(Layers(c.secondW, 2, c.secondDepth, 1), Path(dir + "/b.tif"), error));
        F3DTModel<int> out;
        ImageInfo info;
        std::string reason;
        EXPECT_EQ(Read(dir, out, info, reason), ImageStatus::Invalid);
        EXPECT_NE(reason.find(c.want), std::string::npos) << reason;
    }
    std::filesystem::create_directory(Path("empty"));
    F3DTModel<int> out;
    ImageInfo info;
    std::string reason;
    EXPECT_EQ(Read("empty", out, info, reason), ImageStatus::Invalid);
    EXPECT_EQ(reason, "the folder holds no TIFF slices (files named *.tif or *.tiff)");
}

// Every entry named like a slice is a slice: one that cannot be read refuses the folder,
// named, where leaving it out would give a volume one slice short. A link to a slice counts.
TEST_F(ImageFileTest, EntryNamedLikeASliceIsReadOrRefusesTheFolder) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;  ///< makes the entry s3.tif
        const char* refusal;                                ///< empty: read, 3 slices
    };
    const Case cases[] = {
        {"link to a slice", [](const std::string& path) { fs::create_symlink("s1.tif", path); },
         ""},
        {"dangling link", [](const std::string& path) { fs::create_symlink("gone.tif", path); },
         "'s3.tif' is named like a slice but is a dangling symbolic link; move it out of the "
         "folder or rename it"},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "'s3.tif' is named like a slice but is a FIFO; move it out of the folder or rename it"},
        {"folder", [](const std::string& path) { fs::create_directory(path); },
         "'s3.tif' is named like a slice but is a folder; move it out of the folder or rename "
         "it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirTest::SetUp();
        fs::create_directory(Path("slices"));
        WriteSlice("slices/s1.tif", 3, 2, 1);
        WriteSlice("slices/s2.tif", 3, 2, 2);
        c.make(Path("slices/s3.tif"));
        F3DTModel<int> out;
        ImageInfo info;
        std::string reason;
        const ImageStatus status = Read("slices", out, info, reason);
        if (*c.refusal == '\0') {
            ASSERT_EQ(status, ImageStatus::Read) << reason;
            EXPECT_EQ(out.Z, 3);
            EXPECT_EQ(out(0, 0, 2), 1);
        } else {
            EXPECT_EQ(status, ImageStatus::Invalid);
            EXPECT_EQ(reason, c.refusal);
        }
    }
}

// A NumPy file of version 1 with `header` (padded to a multiple of 16 with its line feed)
// and `data`.
std::string NpyBytes(std::string header, const std::string& data) {
    while ((10 + header.size() + 1) % 16 != 0) {
        header += ' ';
    }
    header += '\n';
    std::string bytes = "\x93NUMPY\x01";
    bytes += '\0';
    bytes += static_cast<char>(header.size() & 0xFF);
    bytes += static_cast<char>(header.size() >> 8);
    return bytes + header + data;
}

TEST_F(ImageFileTest, NpyHeaderIsReadAsNumpyReadsIt) {
    struct Case {
        const char* name;
        std::string header;
        std::string data;
        ImageStatus want;
        const char* reason;
    };
    const std::string six(6, '\x01');
    const Case cases[] = {
        {"plain", "{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3), }", six,
         ImageStatus::Read, ""},
        {"double quotes, no trailing comma",
         "{\"descr\": \"<u1\", \"shape\": (2, 3), \"fortran_order\": False}", six,
         ImageStatus::Read, ""},
        {"repeated shape",
         "{'descr': '|u1', 'fortran_order': False, 'shape': (1, 1), 'shape': (2, 3)}", six,
         ImageStatus::Invalid, "the NumPy header repeats the key 'shape'"},
        {"unknown key", "{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3), 'x': 1}", six,
         ImageStatus::Invalid, "the NumPy header holds the unknown key 'x'"},
        {"missing key", "{'descr': '|u1', 'shape': (2, 3)}", six, ImageStatus::Invalid,
         "the NumPy header lacks the key 'fortran_order'"},
        {"text after the dictionary", "{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3)} x",
         six, ImageStatus::Invalid, "the NumPy header holds text after its dictionary"},
        {"empty", "{'descr': '|u1', 'fortran_order': False, 'shape': (0, 3, 3)}", "",
         ImageStatus::Invalid, "the image is empty (3 x 3 x 0): there is nothing to read"},
        {"one dimension", "{'descr': '|u1', 'fortran_order': False, 'shape': (6,)}", six,
         ImageStatus::Invalid, "the array has 1 dimensions; it must have 2 (H, W) or 3 (Z, H, W)"},
        {"declared larger than the file",
         "{'descr': '<f8', 'fortran_order': False, 'shape': (1024, 1024, 1024)}", six,
         ImageStatus::Invalid, "the file holds 6 bytes of samples, 8589934592 are needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("a.npy"), NpyBytes(c.header, c.data));
        F3DTModel<int> out;
        ImageInfo info;
        std::string reason;
        EXPECT_EQ(Read("a.npy", out, info, reason), c.want) << reason;
        if (c.want == ImageStatus::Read) {
            EXPECT_EQ(out.W, 3);
            EXPECT_EQ(out.H, 2);
            EXPECT_TRUE(info.isPlanar);
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

TEST_F(ImageFileTest, MetaImageSpacingAndRefusals) {
    struct Case {
        const char* name;
        std::string file;
        ImageStatus want;
        const char* reason;
    };
    const std::string head = "ObjectType = Image\nNDims = 3\nElementType = MET_UCHAR\n";
    const Case cases[] = {
        {"spacing",
         head + "DimSize = 2 1 1\nElementSpacing = 0.5 0.5 2\nElementDataFile = LOCAL\nab",
         ImageStatus::Read, ""},
        {"empty", head + "DimSize = 2 0 1\nElementDataFile = LOCAL\n", ImageStatus::Invalid,
         "the image is empty (2 x 0 x 1)"},
        {"huge declared size", head + "DimSize = 1000 1000 2000\nElementDataFile = LOCAL\nab",
         ImageStatus::Invalid, "the file holds 2 bytes of samples, 2000000000 are needed"},
        {"spacing count",
         head + "DimSize = 2 1 1\nElementSpacing = 1 1\nElementDataFile = LOCAL\nab",
         ImageStatus::Invalid, "ElementSpacing gives 2 sizes for 3 dimensions"},
        {"spacing below the bounds",
         head + "DimSize = 2 1 1\nElementSpacing = 1e-101 1 1\nElementDataFile = LOCAL\nab",
         ImageStatus::Invalid, "ElementSpacing '1e-101', not a voxel size from 1e-100 to 1e100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("a.mha"), c.file);
        F3DTModel<int> out;
        ImageInfo info;
        std::string reason;
        EXPECT_EQ(Read("a.mha", out, info, reason), c.want) << reason;
        if (c.want == ImageStatus::Read) {
            EXPECT_EQ(info.voxelSize, Stated(0.5, 0.5, 2, "", VoxelSizeSource::MetaImageSpacing));
            EXPECT_EQ(out(0, 0, 1), 'b');
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

TEST_F(ImageFileTest, StatusesOfTheRasterConversions) {
    WriteBytes(Path("big.npy"),
               NpyBytes("{'descr': '<i4', 'fortran_order': False, 'shape': (1, 2)}",
                        std::string("\x05\0\0\0\x2c\x01\0\0", 8)));
    WriteBytes(Path("odd.bin"), "hello");
    Volume volume;
    ImageInfo info;
    std::string reason;
    ASSERT_EQ(ReadImage(Path("big.npy"), {}, volume, info, reason), ImageStatus::Read);
    EXPECT_EQ(info.storedType, SampleType::I32);
    EXPECT_FALSE(ConvertSamples(volume, SampleType::U8, reason));
    EXPECT_NE(reason.find("the sample at (1, 0, 0) is 300"), std::string::npos) << reason;
    EXPECT_EQ(std::get<F3DTModel<int>>(volume.samples)(1), 300);
    F3DTModel<int> ints;
    EXPECT_EQ(Read("none.tif", ints, info, reason), ImageStatus::Missing);
    ASSERT_EQ(mkfifo(Path("fifo.npy").c_str(), 0600), 0);
    EXPECT_EQ(Read("fifo.npy", ints, info, reason), ImageStatus::Invalid);
    EXPECT_EQ(reason, "is not a regular file (a FIFO, device or socket)");
    EXPECT_EQ(Read("odd.bin", ints, info, reason), ImageStatus::UnknownFormat);
    ImageReadOptions raw;
    raw.raw = RawLayout{5, 1, 1, SampleType::U8, std::endian::little};
    ASSERT_EQ(ReadImage(Path("odd.bin"), raw, volume, info, reason), ImageStatus::Read) << reason;
    EXPECT_EQ(std::get<F3DTModel<unsigned char>>(volume.samples)(4), 'o');
}

}  // namespace
}  // namespace tort
