#include "app/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "io/parameter_file.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace tort {
namespace {

struct PathCase {
    const char* name;
    const char* argv0;
    const char* running;
    const char* expected;
};

TEST(ParameterFilePathTest, DirectoryOfTheStartPathAndNameWithoutExtension) {
    const PathCase cases[] = {
        {"unix path", "/opt/tools/tortuosity", "", "/opt/tools/tortuosityPAR.xml"},
        {"backslashes", "D:\\tools\\probe.exe", "", "D:\\tools\\probePAR.xml"},
        {"mixed, last extension only", "dir\\sub/my.tool.bin", "", "dir\\sub/my.toolPAR.xml"},
        {"relative", "./tortuosity", "/elsewhere/tortuosity", "./tortuosityPAR.xml"},
        {"no directory: running executable", "tortuosity", "/usr/local/bin/tortuosity",
         "/usr/local/bin/tortuosityPAR.xml"},
        {"no directory, unknown executable", "tortuosity", "", "./tortuosityPAR.xml"},
        {"root directory", "/tortuosity", "", "/tortuosityPAR.xml"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParameterFilePath(c.argv0, c.running), c.expected);
    }
}

class DriverTest : public testing::TempDirTest {
protected:
    // Copies the tool into the test folder and runs it there under `name`; returns the
    // exit status and fills `console` with what it printed.
    int RunTool(const std::string& name, std::string& console) {
        const testing::ToolRun run = testing::RunToolCopy(TORT_EXECUTABLE, Dir(), name);
        console = run.console;
        return run.exitValue;
    }
};

TEST_F(DriverTest, MissingParameterFileEndsWithMinusOneAndWritesNothing) {
    std::ostringstream console;
    EXPECT_EQ(RunTortuosity(Path("tool"), console), -1);
    EXPECT_EQ(console.str(), "");

    std::string printed;
    EXPECT_EQ(RunTool("tool", printed), 255);  // -1 as a process exit status
    EXPECT_EQ(printed, "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DriverTest, ReportStartsWithTheFileNameLine) {
    testing::WriteBytes(Path("toolPAR.xml"), "<P><FileName Value='sample A'/><Export Value='" +
                                                 Path("report.txt") + "'/><IN Value='" +
                                                 Path("missing.fda") + "'/></P>");
    std::ostringstream console;
    EXPECT_EQ(RunTortuosity(Path("tool"), console), 0);
    const std::string report = testing::ReadBytes(Path("report.txt"));
    ASSERT_GE(report.size(), 21u);
    EXPECT_EQ(report.substr(0, 21), "File name: sample A\r\n");
    EXPECT_EQ(console.str().substr(0, 14), "Image loading\n");
}

TEST_F(DriverTest, MalformedParameterFileIsReadAsEmpty) {
    testing::WriteBytes(Path("toolPAR.xml"), "<P><Export Value='r.txt'>");
    std::ostringstream console;
    EXPECT_EQ(RunTortuosity(Path("tool"), console), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("r.txt")));
    // The line says why the report has no name: the file was read as empty.
    EXPECT_EQ(console.str(), "ERROR FILE: CANNOT CREATE REPORT '' (the parameter file '" +
                                 Path("toolPAR.xml") +
                                 "' reads as empty: Start-end tags mismatch at offset 24 (line "
                                 "1, column 25))\n");
}

// The console lines of `text` that begin with "ERROR".
std::vector<std::string> PrintedErrors(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("ERROR")) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A run given its settings hands back the ERROR lines it printed, in their order, whichever
// part of the run printed them: a step, the output checks, or an output not written.
TEST_F(DriverTest, RunWithSettingsReturnsTheErrorLinesItPrinted) {
    std::vector<int> samples(12, 0);
    for (const int v : {0, 9, 9, 0, 0, 0, 9, 0, 0, 0, 0, 0}) {
        samples.push_back(v);
    }
    testing::WriteBytes(Path("in.fda"), testing::RasterFileBytes(300, 4, 3, 2, samples));
    testing::WriteBytes(Path("points.txt"), "1;0;1\n2;1;1\n");
    testing::WriteBytes(Path("far.txt"), "1;0;1\n9;1;1\n");
    struct Case {
        const char* name;
        std::string in;
        std::string in2;
        std::string export_;
        std::string out;
        StepResult result;
        std::string firstError;  ///< empty when none is expected
    };
    const Case cases[] = {
        {"completed", Path("in.fda"), Path("points.txt"), Path("r1.txt"), Path("o1.fda"),
         StepResult::Continue, ""},
        {"missing input", Path("none.fda"), Path("points.txt"), Path("r2.txt"), Path("o2.fda"),
         StepResult::Stop, "ERROR FILE: DOES NOT EXIST '" + Path("none.fda") + "'"},
        {"point outside", Path("in.fda"), Path("far.txt"), Path("r3.txt"), Path("o3.fda"),
         StepResult::Stop, "ERROR COORDINATES: OUT OF IMAGE"},
        {"output is the input", Path("in.fda"), Path("points.txt"), Path("r4.txt"), Path("in.fda"),
         StepResult::Stop, "ERROR FILE: OUTPUT '"},
        {"final map not written", Path("in.fda"), Path("points.txt"), Path("r5.txt"),
         Path("no/such/folder/o5.fda"), StepResult::Stop,
         "ERROR FILE: CANNOT WRITE '" + Path("no/such/folder/o5.fda") + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSettings settings;
        settings.IN = c.in;
        settings.IN2 = c.in2;
        settings.Export = c.export_;
        settings.OUT = c.out;
        settings.OUTPREV = c.export_ + ".preview.fda";
        RunOptions options;
        options.threads = 1;
        std::ostringstream console;
        const RunOutcome outcome = RunWithSettings(settings, console, options);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.errorLines, PrintedErrors(console.str())) << console.str();
        if (c.firstError.empty()) {
            EXPECT_TRUE(outcome.errorLines.empty());
        } else {
            ASSERT_FALSE(outcome.errorLines.empty());
            EXPECT_TRUE(outcome.errorLines.front().starts_with(c.firstError))
                << outcome.errorLines.front();
        }
    }
}

// The built tool through its first two steps: input raster, crop, report lines and the
// starting points of a point file; then a second raster that is refused.
TEST_F(DriverTest, ExecutableLoadsTheVolumeAndReadsTheStartingPoints) {
    // 4 x 3 x 2 input whose phase (value 9) occupies x = 1..2, y = 0..1, z = 1.
    std::vector<int> samples(12, 0);
    for (const int v : {0, 9, 9, 0, 0, 0, 9, 0, 0, 0, 0, 0}) {
        samples.push_back(v);
    }
    testing::WriteBytes(Path("in.fda"), testing::RasterFileBytes(300, 4, 3, 2, samples));
    testing::WriteBytes(Path("points.txt"), "1;0;1\r\n2;1;1\r\n");
    const std::string parameters =
        "<Parameters><FileName Value='e2e'/><IN Value='" + Path("in.fda") + "'/><IN2 Value='" +
        Path("points.txt") + "'/><Export Value='" + Path("report.txt") + "'/><OUTPREV Value='" +
        Path("prev.fda") + "'/><OUT Value='" + Path("out.fda") + "'/></Parameters>";
    testing::WriteBytes(Path("toolPAR.xml"), parameters);

    std::string console;
    EXPECT_EQ(RunTool("tool", console), 0);
    const std::string steps = "Image loading\nTrying to open file " + Path("in.fda") +
                              "\nPre-processing\nStarting points\nTrying to open file " +
                              Path("points.txt") + "\nTrying to open file " + Path("points.txt") +
                              "\n";
    EXPECT_EQ(console.substr(0, steps.size()), steps);
    EXPECT_EQ(console.find("ERROR"), std::string::npos);
    const std::string resizing =
        "File name: e2e\r\nResizing:\r\nmin X;Y;Z = 1;0;1\r\nmax X;Y;Z = 2;1;1\r\n";
    EXPECT_EQ(testing::ReadBytes(Path("report.txt")).substr(0, resizing.size()), resizing);

    // The same input with a second raster whose only particle lies outside the crop box.
    std::vector<int> second(24, 0);
    second[11] = 1;
    testing::WriteBytes(Path("second.fda"), testing::RasterFileBytes(300, 4, 3, 2, second));
    testing::WriteBytes(Path("toolPAR.xml"),
                        "<Parameters><FileName Value='e2e'/><IN Value='" + Path("in.fda") +
                            "'/><IN2 Value='" + Path("second.fda") +
                            "'/><img Value='true'/><center Value='true'/><Export Value='" +
                            Path("report.txt") + "'/></Parameters>");
    EXPECT_EQ(RunTool("tool", console), 0);
    EXPECT_EQ(console, "Image loading\nTrying to open file " + Path("in.fda") +
                           "\nPre-processing\nStarting points\nTrying to open file " +
                           Path("second.fda") + "\nERROR IMAGE: NOT BINARY\n");
    EXPECT_EQ(testing::ReadBytes(Path("report.txt")), resizing);
}

}  // namespace
}  // namespace tort
