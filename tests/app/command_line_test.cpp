#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tort {
namespace {

using Action = CommandLine::Action;

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    Action action;
    const char* params;  ///< nullptr: none
    bool progress;
    int threads;
};

TEST(ParseCommandLineTest, OptionsAndValues) {
    // clang-format off
    const ParseCase cases[] = {
        {"host start", {}, Action::Run, nullptr, false, 0},
        {"host arguments ignored", {"-h", "job 7", "-"}, Action::Run, nullptr, false, 0},
        {"every run option", {"--params", "a.xml", "--progress", "--threads", "3"}, Action::Run, "a.xml", true, 3},
        {"values after =", {"--threads=1", "--params=b c.xml"}, Action::Run, "b c.xml", false, 1},
        {"last --params wins", {"--params", "a.xml", "--params", "b.xml"}, Action::Run, "b.xml", false, 0},
        {"a value that looks like an option", {"--params", "--help"}, Action::Run, "--help", false, 0},
        {"help ends the reading", {"--help", "--nonsense"}, Action::Help, nullptr, false, 0},
        {"version", {"x", "--version"}, Action::Version, nullptr, false, 0},
    };
    // clang-format on
    const CommandLine spaced = ParseCommandLine({"--spacing", "0.5,0.5,2"});
    ASSERT_TRUE(spaced.spacing);
    EXPECT_EQ(spaced.spacing->z, 2.0);
    EXPECT_FALSE(ParseCommandLine({}).spacing);
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.params.value_or("(none)"), c.params != nullptr ? c.params : "(none)");
        EXPECT_EQ(line.progress, c.progress);
        EXPECT_EQ(line.threads, c.threads);
        EXPECT_EQ(line.problem, "");
    }
}

struct MistakeCase {
    const char* name;
    std::vector<std::string> args;
    const char* problem;
};

TEST(ParseCommandLineTest, MistakesAreNamed) {
    const std::string badThreads = " is not a whole number of at least 1";
    // clang-format off
    const MistakeCase cases[] = {
        {"unknown option", {"--param", "a.xml"}, "unknown option --param"},
        {"lone double dash", {"--"}, "unknown option --"},
        {"missing file", {"--params"}, "--params needs a value"},
        {"empty file", {"--params="}, "--params needs a file name"},
        {"zero threads", {"--threads", "0"}, "--threads '0'"},
        {"signed threads", {"--threads=+2"}, "--threads '+2'"},
        {"threads with a unit", {"--threads", "4k"}, "--threads '4k'"},
        {"threads beyond int", {"--threads", "99999999999"}, "--threads '99999999999'"},
        {"flag with a value", {"--progress=yes"}, "--progress takes no value"},
        {"two spacings", {"--spacing", "1,2"}, "--spacing '1,2' is not three numbers SX,SY,SZ from 1e-100 to 1e100"},
        {"spacing with a decimal comma", {"--spacing=1,1,2,5"}, "--spacing '1,1,2,5' is not three numbers SX,SY,SZ from 1e-100 to 1e100"},
    };
    // clang-format on
    for (const MistakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.action, Action::Usage);
        const std::string problem = c.problem;
        EXPECT_EQ(line.problem, problem.starts_with("--threads") ? problem + badThreads : problem);
    }
}

struct ToolOutput {
    int exitValue = -1000;
    std::string out;
    std::string err;
};

// The built tool run from the test's folder on a tiny crafted input.
class CommandLineTest : public testing::TempDirTest {
protected:
    // A 5 x 3 x 2 input whose phase winds round a wall, three points, and a parameter file
    // with paths relative to the test's folder asking for every output.
    void WriteRun(const std::string& parameterFile) {
        std::string raster = testing::Int32Bytes({300, 5, 3, 2});
        for (int z = 0; z < 2; ++z) {
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5; ++x) {
                    raster += static_cast<char>(x == 2 && y < 2 && z == 0 ? 0 : 255);
                }
            }
        }
        raster[16] = 0;  // a second intensity
        testing::WriteBytes(Path("in.fda"), raster);
        testing::WriteBytes(Path("points.txt"), "1;0;0\r\n3;0;0\r\n4;2;1\r\n");
        std::filesystem::create_directories(Path("maps"));
        testing::WriteBytes(Path(parameterFile), R"(<Parameters>
  <IN Value="in.fda"/><FileName Value="r"/><IN2 Value="points.txt"/>
  <Plan3D Value="1"/><Axe3D Value="1"/><img Value="false"/><center Value="false"/>
  <proj Value="false"/><distTorPair Value="true"/><savePerPts Value="true"/>
  <Tor3DMapS Value="true"/><FileDirSave Value="maps/"/><path Value="true"/>
  <OUTPREV Value="preview.fda"/><Export Value="report.txt"/><OUT Value="map.fda"/>
</Parameters>)");
    }

    // Runs `exe` (by default the built tool) with `args` from the test's folder.
    ToolOutput Tool(const std::string& args, const std::string& exe = TORT_EXECUTABLE) {
        const std::string command =
            "cd '" + Dir().string() + "' && '" + exe + "' " + args + " > stdout.txt 2> stderr.txt";
        const int status = std::system(command.c_str());
        ToolOutput out;
        out.exitValue = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
        out.out = testing::ReadBytes(Path("stdout.txt"));
        out.err = testing::ReadBytes(Path("stderr.txt"));
        std::filesystem::remove(Path("stdout.txt"));
        std::filesystem::remove(Path("stderr.txt"));
        return out;
    }

    // A copy of the tool in the test's folder, started as a host starts it.
    std::string HostCopy() {
        const std::string exe = Path("tortuosity");
        std::filesystem::copy_file(TORT_EXECUTABLE, exe,
                                   std::filesystem::copy_options::overwrite_existing);
        return exe;
    }

    // Every output of a run but the run time, which differs from run to run; the outputs are
    // removed so that the next run writes them anew.
    std::string TakeOutputs() {
        std::string report = testing::ReadBytes(Path("report.txt"));
        const std::size_t time = report.find("Completed computation (time = ");
        EXPECT_NE(time, std::string::npos);
        std::string all = report.substr(0, time);
        for (const char* name : {"map.fda", "preview.fda", "maps/r_TorMapPaths_Pt1.fda",
                                 "maps/r_TorMapPaths_Pt3.fda"}) {
            const std::string bytes = testing::ReadBytes(Path(name));
            EXPECT_FALSE(bytes.empty()) << name;
            all += std::string("\n== ") + name + "\n" + bytes;
            std::filesystem::remove(Path(name));
        }
        std::filesystem::remove(Path("report.txt"));
        return all;
    }
};

// Console lines without the last one, which holds the run time.
std::string WithoutTimeLine(const std::string& console) {
    const std::size_t time = console.find("Completed computation (time = ");
    EXPECT_NE(time, std::string::npos) << console;
    return console.substr(0, time);
}

TEST_F(CommandLineTest, NamedParameterFileGivesTheBytesOfAHostStart) {
    WriteRun("tortuosityPAR.xml");
    const ToolOutput host = Tool("", HostCopy());
    ASSERT_EQ(host.exitValue, 0) << host.out;
    EXPECT_EQ(host.err, "");
    const std::string expected = TakeOutputs();

    // The same file elsewhere, with nothing next to the executable that runs it.
    std::filesystem::create_directories(Path("settings"));
    std::filesystem::rename(Path("tortuosityPAR.xml"), Path("settings/run.xml"));
    std::filesystem::remove(Path("tortuosity"));
    const std::string absolute = Path("settings/run.xml");
    for (const std::string& args :
         {std::string("--params settings/run.xml"), "--params '" + absolute + "'",
          "--params='" + absolute + "' host-argument"}) {
        SCOPED_TRACE(args);
        const ToolOutput named = Tool(args);
        EXPECT_EQ(named.exitValue, 0);
        EXPECT_EQ(named.err, "");
        EXPECT_EQ(WithoutTimeLine(named.out), WithoutTimeLine(host.out));
        EXPECT_EQ(TakeOutputs(), expected);
    }

    // Progress goes to stderr, as plain lines when it is not a terminal; stdout is the same.
    const ToolOutput progress = Tool("--progress --threads 1 --params settings/run.xml");
    EXPECT_EQ(progress.exitValue, 0);
    EXPECT_EQ(WithoutTimeLine(progress.out), WithoutTimeLine(host.out));
    EXPECT_TRUE(progress.err.starts_with("point 1/3, elapsed ")) << progress.err;
    EXPECT_NE(progress.err.find("\npoint 3/3, elapsed "), std::string::npos) << progress.err;
    EXPECT_NE(progress.err.find(" left\n3/3 points done, elapsed "), std::string::npos)
        << progress.err;
    EXPECT_EQ(TakeOutputs(), expected);
}

struct ExitCase {
    const char* name;
    const char* args;
    int exitValue;
    const char* err;  ///< the whole of stderr
    const char* outEnd;
};

TEST_F(CommandLineTest, ExitValuesOfNamedParameterFiles) {
    testing::WriteBytes(Path("malformed.xml"), "<P>\n  <IN Value='a'>\n</P>\n");
    testing::WriteBytes(Path("empty.xml"), "");
    testing::WriteBytes(Path("no-report.xml"), "<P><IN Value='in.fda'/></P>");
    testing::WriteBytes(Path("no-input.xml"),
                        "<P><IN Value='missing.fda'/><Export Value='report.txt'/></P>");
    std::filesystem::create_directories(Path("folder.xml"));
    const ExitCase cases[] = {
        {"missing file", "--params missing.xml", 1,
         "ERROR FILE: PARAMETER FILE DOES NOT EXIST 'missing.xml'\n", ""},
        {"folder", "--params folder.xml", 1,
         "ERROR FILE: CANNOT READ PARAMETER FILE 'folder.xml' (a folder stands at that name)\n",
         ""},
        {"not well-formed", "--params malformed.xml", 1,
         "ERROR FILE: PARAMETER FILE NOT WELL-FORMED 'malformed.xml': Start-end tags mismatch at "
         "offset 23 (line 3, column 3)\n",
         ""},
        {"empty", "--params empty.xml", 1,
         "ERROR FILE: PARAMETER FILE NOT WELL-FORMED 'empty.xml': No document element found at "
         "offset 0 (line 1, column 1)\n",
         ""},
        {"report not created", "--params no-report.xml", 1, "",
         "ERROR FILE: CANNOT CREATE REPORT '' (the parameter file 'no-report.xml' gives no Export "
         "value)\n"},
        {"run stopped by an error", "--params no-input.xml", 1, "",
         "ERROR FILE: DOES NOT EXIST 'missing.fda'\n"},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutput out = Tool(c.args);
        EXPECT_EQ(out.exitValue, c.exitValue);
        EXPECT_EQ(out.err, c.err);
        EXPECT_TRUE(out.out.ends_with(c.outEnd)) << out.out;
        if (*c.outEnd == '\0') {
            EXPECT_EQ(out.out, "");
        }
    }
}

// Without --params the exit values stay those a host expects, whatever else is passed.
TEST_F(CommandLineTest, HostStartKeepsItsExitValues) {
    const std::string exe = HostCopy();
    for (const char* args : {"", "--progress", "--threads 2 job-7 -h"}) {
        SCOPED_TRACE(args);
        std::filesystem::remove(Path("tortuosityPAR.xml"));
        ToolOutput out = Tool(args, exe);
        EXPECT_EQ(out.exitValue, 255);  // -1
        EXPECT_EQ(out.out + out.err, "");

        testing::WriteBytes(Path("tortuosityPAR.xml"),
                            "<P><IN Value='missing.fda'/><Export Value='report.txt'/></P>");
        out = Tool(args, exe);
        EXPECT_EQ(out.exitValue, 0);
        EXPECT_TRUE(out.out.ends_with("ERROR FILE: DOES NOT EXIST 'missing.fda'\n")) << out.out;
        EXPECT_EQ(out.err, "");
    }
}

TEST_F(CommandLineTest, HelpVersionAndUsage) {
    const ToolOutput help = Tool("--help");
    EXPECT_EQ(help.exitValue, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(
        help.out.starts_with("Usage: tortuosity [--params FILE] [--progress] [--threads N] "
                             "[--spacing SX,SY,SZ]\n       tortuosity points IMAGE "))
        << help.out;
    for (const char* option :
         {"--params FILE", "--progress", "--threads N", "--spacing S", "--version"}) {
        EXPECT_NE(help.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    }
    // The formats the commands read, as "points --help" names them.
    for (const char* format :
         {"a raster file (.fda)", "a TIFF file", "a folder of TIFF", ".npy", ".mha/.mhd"}) {
        EXPECT_NE(help.out.find(format), std::string::npos) << format;
    }
    // Where the parameter file is looked for, and every setting on a line of its own.
    EXPECT_NE(help.out.find("\n  " TORT_EXECUTABLE "PAR.xml\n"), std::string::npos) << help.out;
    for (const char* tag : {"IN", "FileName", "IN2", "Plan3D", "Axe3D", "img", "center", "proj",
                            "distTorPair", "savePerPts", "Tor3DMapS", "FileDirSave", "path",
                            "OUTPREV", "Export", "OUT", "Spacing"}) {
        EXPECT_NE(help.out.find("\n  " + std::string(tag) + " "), std::string::npos) << tag;
    }

    const ToolOutput version = Tool("--version");
    EXPECT_EQ(version.exitValue, 0);
    EXPECT_EQ(version.out, std::string("tortuosity ") + TORT_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    const ToolOutput unknown = Tool("--verbose --help");
    EXPECT_EQ(unknown.exitValue, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "tortuosity: unknown option --verbose\n\n" + help.out);
}

}  // namespace
}  // namespace tort
