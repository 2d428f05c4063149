#include "app/driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/test_support.h"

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
        const std::string exe = Path(name);
        std::filesystem::copy_file(TORT_EXECUTABLE, exe,
                                   std::filesystem::copy_options::overwrite_existing);
        const std::string out = Path("console.txt");
        const std::string command = "cd '" + Dir().string() + "' && '" + exe + "' > '" + out + "'";
        const int status = std::system(command.c_str());
        console = testing::ReadBytes(out);
        std::filesystem::remove(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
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
    EXPECT_EQ(console.str(), "ERROR FILE: CANNOT CREATE REPORT ''\n");
}

}  // namespace
}  // namespace tort
