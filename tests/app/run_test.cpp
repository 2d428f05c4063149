// End-to-end runs of the built tool on tiny crafted inputs: report bytes, console lines and
// output rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/raster_file.h"
#include "io/text_format.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace tort {
namespace {

using VoxelRule = std::function<int(int x, int y, int z)>;

struct RunOutput {
    int exitValue = -1000;
    std::string console;
    std::vector<std::string> report;  ///< lines without their CR LF
    std::string timeLine;             ///< the last line when it is the run time line
};

class RunTest : public testing::TempDirTest {
protected:
    // Writes a 3D unsigned-char input raster (code 300), or a 2D one (code 200) when planar.
    void WriteInput(int w, int h, int z, const VoxelRule& rule, bool planar = false,
                    const std::string& name = "in.fda") {
        std::vector<int> samples;
        for (int zz = 0; zz < z; ++zz) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    samples.push_back(rule(x, y, zz));
                }
            }
        }
        testing::WriteBytes(Path(name),
                            testing::RasterFileBytes(planar ? 200 : 300, w, h, z, samples));
    }

    void WritePoints(const std::vector<std::array<int, 3>>& points) {
        std::string text;
        for (const auto& p : points) {
            text += std::to_string(p[0]) + ";" + std::to_string(p[1]) + ";" + std::to_string(p[2]) +
                    "\r\n";
        }
        testing::WriteBytes(Path("points.txt"), text);
    }

    // Parameter file with the given overrides on top of a run that reads in.fda and
    // points.txt and writes report.txt, prev.fda and out.fda in the test folder.
    void WriteParameters(const std::map<std::string, std::string>& overrides) {
        std::map<std::string, std::string> values = {
            {"IN", Path("in.fda")},
            {"FileName", "run"},
            {"IN2", Path("points.txt")},
            {"Plan3D", "0"},
            {"Axe3D", "0"},
            {"img", "false"},
            {"center", "false"},
            {"proj", "false"},
            {"distTorPair", "true"},
            {"savePerPts", "false"},
            {"Tor3DMapS", "false"},
            {"FileDirSave", Dir().string() + "/"},
            {"path", "false"},
            {"OUTPREV", Path("prev.fda")},
            {"Export", Path("report.txt")},
            {"OUT", Path("out.fda")},
        };
        for (const auto& [tag, value] : overrides) {
            values[tag] = value;
        }
        std::string xml = "<?xml version=\"1.0\"?>\n<Parameters>\n";
        for (const auto& [tag, value] : values) {
            xml += "  <" + tag + " Value=\"" + value + "\"/>\n";
        }
        xml += "</Parameters>\n";
        testing::WriteBytes(Path("tortuosityPAR.xml"), xml);
    }

    // Runs the built tool in the test folder as a host does, or with `arguments` (shell words);
    // `environment` as for RunToolCopy.
    RunOutput Run(const std::string& environment = "", const std::string& arguments = "") {
        const testing::ToolRun run =
            testing::RunToolCopy(TORT_EXECUTABLE, Dir(), "tortuosity", environment, arguments);
        RunOutput out;
        out.exitValue = run.exitValue;
        out.console = run.console;
        bool allEndedByCrLf = true;
        out.report = testing::CrLfLines(testing::ReadBytes(Path("report.txt")), allEndedByCrLf);
        EXPECT_TRUE(allEndedByCrLf) << "report line without CR LF";
        if (!out.report.empty() &&
            out.report.back().starts_with("Completed computation (time = ")) {
            out.timeLine = out.report.back();
            out.report.pop_back();
        }
        return out;
    }

    template <typename T>
    F3DTModel<T> Load3D(const std::string& name) {
        F3DTModel<T> r;
        EXPECT_TRUE(LoadF3DT(Path(name), r)) << name;
        return r;
    }
    template <typename T>
    F2DTModel<T> Load2D(const std::string& name) {
        F2DTModel<T> r;
        EXPECT_TRUE(LoadF2DT(Path(name), r)) << name;
        return r;
    }
};

std::string Num(double v) { return FormatDouble(v); }

std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

// A straight channel along x: tortuosity exactly 1 everywhere along it.
TEST_F(RunTest, StraightChannelHasTortuosityOne) {
    WriteInput(7, 3, 3, [](int, int y, int z) { return y == 1 && z == 1 ? 255 : 0; });
    WritePoints({{0, 1, 1}, {6, 1, 1}});
    WriteParameters({});
    const RunOutput out = Run();
    EXPECT_EQ(out.exitValue, 0);
    EXPECT_EQ(out.report,
              Lines({"File name: run", "Resizing:", "min X;Y;Z = 0;1;1", "max X;Y;Z = 6;1;1",
                     "(x_n; y_n; z_n); (x_m; y_m; z_m); geodesic distance; Euclidean distance; "
                     "morphological tortuosity",
                     "0;0;0;6;0;0;6;6;1", "0/2 points out", "M-coefficients:", "1", "1",
                     "M-scalar = 1", "Half length confidence interval = 0"}));
    EXPECT_TRUE(out.timeLine.ends_with(" sec)"));
    EXPECT_EQ(out.console,
              "Image loading\nTrying to open file " + Path("in.fda") +
                  "\nPre-processing\nStarting points\nTrying to open file " + Path("points.txt") +
                  "\nTrying to open file " + Path("points.txt") +
                  "\nPoint 1/2\nGeodesic Distance Transform (1/2)\nEuclidean Distance Transform "
                  "(1/2)\n3D current map of tortuosities (1/2)\nDisplay: slice of the 3D current "
                  "map of tortuosities (1/2)\nPoint 2/2\nGeodesic Distance Transform "
                  "(2/2)\nEuclidean Distance Transform (2/2)\n3D current map of tortuosities "
                  "(2/2)\nDisplay: slice of the 3D current map of tortuosities (2/2)\n0/2 points "
                  "out\nM-coefficients\nM-scalar\n" +
                  out.timeLine + "\n");
    const F3DTModel<double> final = Load3D<double>("out.fda");
    EXPECT_TRUE(
        testing::RastersEqual(final, testing::MakeRaster<double>(7, 1, 1, {1, 1, 1, 1, 1, 1, 1})));
}

// An L-shaped channel: the geodesic path turns the corner with one diagonal step.
TEST_F(RunTest, LChannelGivesTheHandComputedGeodesicDistance) {
    WriteInput(5, 5, 1, [](int x, int y, int) { return y == 0 || x == 4 ? 255 : 0; });
    WritePoints({{0, 0, 0}, {4, 4, 0}});
    WriteParameters({});
    const RunOutput out = Run();
    const double root2 = std::sqrt(2.0);
    const double geodesic = (((((1.0 + 1.0) + 1.0) + root2) + 1.0) + 1.0) + 1.0;
    ASSERT_GE(out.report.size(), 6u);
    EXPECT_EQ(out.report[5], "0;0;0;4;4;0;" + Num(geodesic) + ";" + Num(4 * root2) + ";" +
                                 Num(geodesic / (4 * root2)));
}

// The report writes numbers with the user's decimal separator: a comma under a German locale.
// The locale is compiled into the test folder, so no locale needs to be installed system-wide,
// only localedef and the definitions of the Debian package locales (scripts/bootstrap).
TEST_F(RunTest, ReportNumbersUseTheUsersDecimalComma) {
    const std::string locales = Path("locales");
    std::filesystem::create_directory(locales);
    const std::string compile =
        "localedef -i de_DE -f ISO-8859-1 '" + locales + "/de_DE' > /dev/null 2>&1";
    if (std::system(compile.c_str()) != 0) {
        GTEST_SKIP() << "cannot compile the de_DE locale: localedef and the package locales are "
                        "needed (scripts/bootstrap installs them)";
    }
    WriteInput(5, 5, 1, [](int x, int y, int) { return y == 0 || x == 4 ? 255 : 0; });
    WritePoints({{0, 0, 0}, {4, 4, 0}, {4, 0, 0}});
    WriteParameters({});
    const RunOutput out = Run("LOCPATH='" + locales + "' LC_ALL=de_DE");
    const double root2 = std::sqrt(2.0);
    const double geodesic = (((((1.0 + 1.0) + 1.0) + root2) + 1.0) + 1.0) + 1.0;
    const auto comma = [](double v) { return FormatDouble(v, ","); };
    ASSERT_GE(out.report.size(), 15u);
    EXPECT_EQ(out.report[5], "0;0;0;4;4;0;" + comma(geodesic) + ";" + comma(4 * root2) + ";" +
                                 comma(geodesic / (4 * root2)));
    EXPECT_NE(comma(geodesic).find(','), std::string::npos);
    EXPECT_EQ(out.report.back().find('.'), std::string::npos) << out.report.back();
    // The same run under the C locale writes points.
    const RunOutput plain = Run();
    ASSERT_EQ(plain.report.size(), out.report.size());
    EXPECT_EQ(plain.report[5], "0;0;0;4;4;0;" + Num(geodesic) + ";" + Num(4 * root2) + ";" +
                                   Num(geodesic / (4 * root2)));
}

// Points out first and in the middle are numbered by the points out before them.
TEST_F(RunTest, PointsOutAreCountedAndGiveZeroLines) {
    WriteInput(6, 1, 1, [](int x, int, int) { return x == 2 ? 0 : 255; });
    WritePoints({{2, 0, 0}, {0, 0, 0}, {2, 0, 0}, {5, 0, 0}});
    WriteParameters({});
    const RunOutput out = Run();
    EXPECT_NE(out.console.find("Point 1/4\n0/4 points out (1/4)\n3D maps of morphological "
                               "tortuosities (1/4)\nDisplay: slice"),
              std::string::npos);
    EXPECT_NE(out.console.find("Point 3/4\n1/4 points out (3/4)\n"), std::string::npos);
    EXPECT_EQ(
        out.report,
        Lines({"File name: run", "Resizing:", "min X;Y;Z = 0;0;0", "max X;Y;Z = 5;0;0",
               "(x_n; y_n; z_n); (x_m; y_m; z_m); geodesic distance; Euclidean "
               "distance; morphological tortuosity",
               "2;0;0;0;0;0;0;0;0", "2;0;0;2;0;0;0;0;0", "2;0;0;5;0;0;0;0;0", "0;0;0;2;0;0;0;2;0",
               "0;0;0;5;0;0;0;5;0", "2;0;0;5;0;0;0;0;0", "2/4 points out", "M-coefficients:", "0",
               "0", "0", "0", "M-scalar = 0", "Half length confidence interval = 0"}));
}

// Two points on one voxel and two unconnected parts: geodesic distance 0, tortuosity 0.
TEST_F(RunTest, SameVoxelAndUnconnectedPointsGiveZeroTortuosity) {
    WriteInput(5, 1, 1, [](int x, int, int) { return x == 2 ? 0 : 255; });
    WritePoints({{0, 0, 0}, {0, 0, 0}, {4, 0, 0}});
    WriteParameters({});
    const RunOutput out = Run();
    ASSERT_GE(out.report.size(), 12u);
    EXPECT_EQ(out.report[5], "0;0;0;0;0;0;0;0;0");
    EXPECT_EQ(out.report[6], "0;0;0;4;0;0;0;4;0");
    EXPECT_EQ(out.report[7], "0;0;0;4;0;0;0;4;0");
    EXPECT_EQ(out.report[8], "0/3 points out");
    // No point reaches another: every coefficient is 0, and so is the M-scalar.
    EXPECT_EQ(out.report[13], "M-scalar = 0");
}

// With a mask the reference distance is geodesic inside the mask: here the mask is the
// same corridor, so the tortuosity is 1 although the phase detours.
TEST_F(RunTest, MaskedInputMeasuresAgainstTheMask) {
    // Row y = 0: phase (128) from x = 0 to 4; 255 (mask only) at y = 1 under x = 1..3.
    WriteInput(5, 2, 1, [](int x, int y, int) {
        if (y == 0) {
            return 128;
        }
        return x >= 1 && x <= 3 ? 255 : 0;
    });
    WritePoints({{0, 0, 0}, {4, 0, 0}});
    WriteParameters({});
    const RunOutput out = Run();
    ASSERT_GE(out.report.size(), 6u);
    EXPECT_EQ(out.report[5], "0;0;0;4;0;0;4;4;1");
    EXPECT_NE(out.console.find("Geodesic Distance Transform in Mask (1/2)"), std::string::npos);
}

TEST_F(RunTest, PlanarRunWritesTwoDimensionalRasters) {
    // The empty last row gives the raster its second intensity and is cropped away.
    WriteInput(
        4, 4, 1, [](int, int y, int) { return y < 3 ? 255 : 0; }, /*planar=*/true);
    WritePoints({{0, 0, 0}, {3, 2, 0}});
    WriteParameters(
        {{"savePerPts", "true"}, {"Tor3DMapS", "true"}, {"Plan3D", "7"}, {"Axe3D", "2"}});
    const RunOutput out = Run();
    EXPECT_EQ(out.exitValue, 0);
    EXPECT_EQ(GetTypeFastDAtA(Path("out.fda")), 203);
    EXPECT_EQ(GetTypeFastDAtA(Path("prev.fda")), 203);
    EXPECT_EQ(GetTypeFastDAtA(Path("run_TorMap_Pt1.fda")), 203);
    const F2DTModel<double> preview = Load2D<double>("prev.fda");
    EXPECT_EQ(preview.W, 4);  // a planar run ignores the plane and axis
    EXPECT_EQ(preview.H, 3);
    const F2DTModel<double> final = Load2D<double>("out.fda");
    EXPECT_EQ(final.Size(), 12);
}

TEST_F(RunTest, WithoutPairTableTheReportGoesStraightToThePointsOut) {
    WriteInput(3, 2, 1, [](int, int y, int) { return y == 0 ? 255 : 0; });
    WritePoints({{0, 0, 0}, {2, 0, 0}});
    WriteParameters({{"distTorPair", "false"}});
    const RunOutput out = Run();
    ASSERT_GE(out.report.size(), 5u);
    EXPECT_EQ(out.report[3], "max X;Y;Z = 2;0;0");
    EXPECT_EQ(out.report[4], "0/2 points out");
}

TEST_F(RunTest, OnePointGivesNotANumberAndNoPointGivesZeros) {
    WriteInput(3, 2, 1, [](int, int y, int) { return y == 0 ? 255 : 0; });
    WritePoints({{1, 0, 0}});
    WriteParameters({});
    RunOutput out = Run();
    EXPECT_EQ(out.report,
              Lines({"File name: run", "Resizing:", "min X;Y;Z = 0;0;0", "max X;Y;Z = 2;0;0",
                     "(x_n; y_n; z_n); (x_m; y_m; z_m); geodesic distance; Euclidean "
                     "distance; morphological tortuosity",
                     "0/1 points out", "M-coefficients:", "0", "M-scalar = 0",
                     "Half length confidence interval = NaN"}));

    testing::WriteBytes(Path("points.txt"), "");
    out = Run();
    EXPECT_EQ(out.report,
              Lines({"File name: run", "Resizing:", "min X;Y;Z = 0;0;0", "max X;Y;Z = 2;0;0",
                     "(x_n; y_n; z_n); (x_m; y_m; z_m); geodesic distance; Euclidean "
                     "distance; morphological tortuosity",
                     "0/0 points out", "M-coefficients:", "M-scalar = 0",
                     "Half length confidence interval = 0"}));
    const F3DTModel<double> final = Load3D<double>("out.fda");
    EXPECT_TRUE(testing::RastersEqual(final, testing::MakeRaster<double>(3, 1, 1, {0, 0, 0})));
}

struct PerPointCase {
    const char* name;
    const char* tor3DMapS;
    const char* path;
    const char* file;  ///< name of the file point 1 (in phase) and point 2 (out) write
    int inPhaseCode;   ///< type code of point 1's file, 0 when none is written
};

TEST_F(RunTest, PerPointFileKinds) {
    const PerPointCase cases[] = {
        {"tortuosity map", "true", "false", "_TorMap_Pt", 303},
        {"path map", "false", "true", "_Paths_Pt", 300},
        {"combined", "true", "true", "_TorMapPaths_Pt", 303},
        {"none", "false", "false", "_TorMap_Pt", 0},
    };
    // A 3 x 2 x 2 block without the voxel (2, 1, 1), which holds point 2.
    WriteInput(3, 2, 2, [](int x, int y, int z) { return x == 2 && y == 1 && z == 1 ? 0 : 255; });
    WritePoints({{0, 0, 0}, {2, 1, 1}, {2, 0, 1}});
    for (const PerPointCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = std::string("k") + c.file;
        WriteParameters({{"savePerPts", "true"},
                         {"Tor3DMapS", c.tor3DMapS},
                         {"path", c.path},
                         {"FileName", "k"}});
        const RunOutput out = Run();
        EXPECT_EQ(out.exitValue, 0);
        EXPECT_EQ(GetTypeFastDAtA(Path(prefix + "1.fda")), c.inPhaseCode);
        // The point out writes an all-zero double raster of every kind.
        EXPECT_EQ(GetTypeFastDAtA(Path(prefix + "2.fda")), c.inPhaseCode == 0 ? 0 : 303);
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            if (entry.path().filename().string().starts_with("k_")) {
                std::filesystem::remove(entry.path());
            }
        }
    }
}

TEST_F(RunTest, PathAndCombinedFilesDrawTheDescentPaths) {
    // A U: down x = 0, along y = 2, up x = 2; points at both tips.
    WriteInput(3, 3, 1, [](int x, int y, int) { return x == 0 || y == 2 || x == 2 ? 255 : 0; });
    WritePoints({{0, 0, 0}, {2, 0, 0}});
    WriteParameters({{"savePerPts", "true"}, {"path", "true"}});
    (void)Run();
    const F3DTModel<unsigned char> paths = Load3D<unsigned char>("run_Paths_Pt1.fda");
    // The walk from point 2 to point 1 follows the U; the middle of the top row is not phase.
    EXPECT_TRUE(testing::RastersEqual(
        paths, testing::MakeRaster<unsigned char>(3, 3, 1, {255, 0, 255, 255, 0, 255, 0, 255, 0})));

    WriteParameters({{"savePerPts", "true"}, {"Tor3DMapS", "true"}, {"FileName", "t"}});
    (void)Run();
    const F3DTModel<double> map = Load3D<double>("t_TorMap_Pt1.fda");
    WriteParameters(
        {{"savePerPts", "true"}, {"path", "true"}, {"Tor3DMapS", "true"}, {"FileName", "c"}});
    (void)Run();
    const F3DTModel<double> combined = Load3D<double>("c_TorMapPaths_Pt1.fda");
    const double maximum = *std::max_element(map.begin(), map.end());
    EXPECT_GT(maximum, 1.0);
    for (int v = 0; v < 9; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(combined(v), paths(v) != 0 ? 10.0 * maximum : map(v));
    }
}

TEST_F(RunTest, PerPointFilesAreNeverReplacedWhilePreviewAndFinalMapAre) {
    WriteInput(3, 2, 1, [](int, int y, int) { return y == 0 ? 255 : 0; });
    WritePoints({{0, 0, 0}, {2, 0, 0}});
    WriteParameters({{"savePerPts", "true"}, {"Tor3DMapS", "true"}});
    testing::WriteBytes(Path("run_TorMap_Pt2.fda"), "earlier run");
    testing::WriteBytes(Path("out.fda"), "old final map");
    testing::WriteBytes(Path("prev.fda"), "old preview");
    (void)Run();
    EXPECT_EQ(testing::ReadBytes(Path("run_TorMap_Pt2.fda")), "earlier run");
    EXPECT_EQ(GetTypeFastDAtA(Path("run_TorMap_Pt1.fda")), 303);
    EXPECT_EQ(GetTypeFastDAtA(Path("out.fda")), 303);
    EXPECT_EQ(GetTypeFastDAtA(Path("prev.fda")), 203);

    const std::string first = testing::ReadBytes(Path("run_TorMap_Pt1.fda"));
    WritePoints({{2, 0, 0}, {0, 0, 0}});
    (void)Run();
    EXPECT_EQ(testing::ReadBytes(Path("run_TorMap_Pt1.fda")), first);
}

struct PreviewCase {
    const char* name;
    int axis;
    int plane;
    int wantW;
    int wantH;
};

TEST_F(RunTest, PreviewSliceLayouts) {
    const PreviewCase cases[] = {
        {"axis 0", 0, 3, 40, 30}, {"axis 1", 1, 3, 20, 40},
        {"axis 2", 2, 3, 30, 20}, {"axis 3", 3, 0, 1, 1},
        {"axis -1", -1, 0, 1, 1}, {"plane beyond the raster", 2, 500, 30, 20},
    };
    WriteInput(40, 30, 21, [](int, int, int z) { return z < 20 ? 255 : 0; });
    WritePoints({{0, 0, 0}});
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteParameters({{"Axe3D", std::to_string(c.axis)}, {"Plan3D", std::to_string(c.plane)}});
        (void)Run();
        const F2DTModel<double> preview = Load2D<double>("prev.fda");
        EXPECT_EQ(preview.W, c.wantW);
        EXPECT_EQ(preview.H, c.wantH);
    }
}

TEST_F(RunTest, PreviewCodesOutsideUnreachedAndTortuosity) {
    // Phase: x = 0..2 of row 0, and an isolated voxel at x = 4.
    WriteInput(5, 1, 1, [](int x, int, int) { return x <= 2 || x == 4 ? 255 : 0; });
    WritePoints({{0, 0, 0}});
    WriteParameters({});
    (void)Run();
    const F2DTModel<double> preview = Load2D<double>("prev.fda");
    ASSERT_EQ(preview.Size(), 5);
    EXPECT_EQ(preview(0), 1.0);
    EXPECT_EQ(preview(1), 1.0);
    EXPECT_EQ(preview(2), 1.0);
    EXPECT_EQ(preview(3), 0.98);
    EXPECT_EQ(preview(4), 0.99);
}

// A serpentine whose far end needs far more than ten passes: the run must still report the
// settled geodesic distance.
TEST_F(RunTest, WindingChannelIsMeasuredToTheEnd) {
    // Rows y = 0, 2, 4, ... are corridors joined alternately at the right and left ends by a
    // single voxel; the scans alternate direction, so a pass advances only about two turns.
    const int w = 6;
    const int turns = 40;
    const int h = 2 * turns + 1;
    WriteInput(w, h, 1, [&](int x, int y, int) {
        if (y % 2 == 0) {
            return 255;
        }
        const int joint = (y / 2) % 2 == 0 ? w - 1 : 0;
        return x == joint ? 255 : 0;
    });
    // With an even number of turns the last joint is on the left: end at the right.
    WritePoints({{0, 0, 0}, {w - 1, h - 1, 0}});
    WriteParameters({});
    const RunOutput out = Run();
    ASSERT_GE(out.report.size(), 6u);
    std::vector<std::string> fields;
    std::stringstream line(out.report[5]);
    for (std::string field; std::getline(line, field, ';');) {
        fields.push_back(field);
    }
    ASSERT_EQ(fields.size(), 9u) << out.report[5];
    // First and last corridors: w - 2 face steps and one diagonal; the others w - 3 face
    // steps and two diagonals.
    const double expected = 2.0 * (w - 2) + (turns - 1) * (w - 3) + 2.0 * turns * std::sqrt(2.0);
    EXPECT_NEAR(std::stod(fields[6]), expected, 1e-9) << out.report[5];
}

// A voxel spacing of 1, 1, 1, from the setting or the command line, takes the spaced engine
// for every map and still gives today's bytes in the report and in every raster, with and
// without a mask.
TEST_F(RunTest, UnitSpacingGivesTheSameBytes) {
    for (const bool withMask : {false, true}) {
        SCOPED_TRACE(withMask);
        std::mt19937 random(5);
        std::uniform_int_distribution<int> pick(0, 9);
        WriteInput(12, 10, 6, [&](int, int, int) {
            const int p = pick(random);
            return p < 6 ? 200 : (withMask && p < 8) ? 255 : 0;
        });
        WritePoints({{0, 0, 0}, {5, 4, 2}, {11, 9, 5}, {3, 8, 1}, {7, 1, 4}});
        const std::array<const char*, 3> ways = {"none", "setting", "option"};
        std::array<std::string, 3> bytes;
        for (std::size_t w = 0; w < ways.size(); ++w) {
            const std::string maps = Path(std::string(ways[w]) + "_maps");
            std::filesystem::create_directory(maps);
            std::map<std::string, std::string> overrides = {{"savePerPts", "true"},
                                                            {"Tor3DMapS", "true"},
                                                            {"path", "true"},
                                                            {"FileDirSave", maps + "/"}};
            if (w == 1) {
                overrides["Spacing"] = "1,1,1";
            }
            WriteParameters(overrides);
            const RunOutput out = Run(
                "", w == 2 ? "--params '" + Path("tortuosityPAR.xml") + "' --spacing 1,1,1" : "");
            ASSERT_EQ(out.exitValue, 0);
            std::string all;
            for (const std::string& line : out.report) {
                all += line + "\n";
            }
            all += testing::ReadBytes(Path("out.fda")) + testing::ReadBytes(Path("prev.fda"));
            for (int p = 1; p <= 5; ++p) {
                all +=
                    testing::ReadBytes(maps + "/run_TorMapPaths_Pt" + std::to_string(p) + ".fda");
            }
            bytes[w] = all;
        }
        EXPECT_GT(bytes[0].size(), 5u * 8u * 720u);
        EXPECT_TRUE(bytes[1] == bytes[0]);
        EXPECT_TRUE(bytes[2] == bytes[0]);
    }
}

// With voxels 2.5 times taller than wide, a straight channel along z is 2.5 per slice both
// inside the phase and without obstacles; a diagonal through free space weighs sqrt(1 + 2.5^2).
TEST_F(RunTest, SpacingWeighsEveryStep) {
    WriteInput(2, 1, 7, [](int x, int, int) { return x == 0 ? 255 : 0; });
    WritePoints({{0, 0, 0}, {0, 0, 6}});
    WriteParameters({{"Spacing", " 1, 1 ,2.5"}});
    RunOutput out = Run();
    ASSERT_GE(out.report.size(), 6u);
    EXPECT_EQ(out.report[5], "0;0;0;0;0;6;15;15;1");

    WriteInput(2, 1, 2, [](int x, int, int z) { return x == z ? 255 : 0; });
    WritePoints({{0, 0, 0}, {1, 0, 1}});
    out = Run("", "--params '" + Path("tortuosityPAR.xml") + "' --spacing 1,3,2.5");
    const std::string diagonal = Num(std::sqrt(1.0 + 2.5 * 2.5));
    ASSERT_GE(out.report.size(), 6u);
    EXPECT_EQ(out.report[5], "0;0;0;1;0;1;" + diagonal + ";" + diagonal + ";1");
}

TEST_F(RunTest, SpacingThatIsNoSpacingStopsTheRun) {
    WriteInput(3, 1, 1, [](int, int, int) { return 255; });
    WritePoints({{0, 0, 0}});
    WriteParameters({{"Spacing", "1;1;2.5"}});
    const RunOutput out = Run();
    EXPECT_EQ(out.exitValue, 0);
    EXPECT_EQ(out.console,
              "ERROR PARAMETER: SPACING MUST BE THREE POSITIVE NUMBERS SX,SY,SZ ('1;1;2.5')\n");
    EXPECT_FALSE(std::filesystem::exists(Path("report.txt")));
    EXPECT_EQ(Run("", "--params '" + Path("tortuosityPAR.xml") + "'").exitValue, 1);
}

}  // namespace
}  // namespace tort
