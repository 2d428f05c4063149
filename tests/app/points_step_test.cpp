/*
 * Tests the starting-points step, which fills the run state's point list with linear indices into
 * the cropped box. The points come either from a text file of X;Y;Z lines or, with settings.img,
 * from a second raster whose particles give the points. Each table row gets a fresh state through
 * Reset, then Prepare sets the state as the volume phase leaves it; only then is the input file
 * written and the step run. Every row checks the returned StepResult, the exact console text and
 * the resulting points, and several also check that the report file stays empty.
 */
#include "app/points_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/text_format.h"
#include "tests/app/step_test_support.h"
#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::MakeRaster;
using testing::PointsOf;
using testing::RasterFileBytes;

class PointsStepTest : public testing::TempDirTest {
protected:
    // SetUp goes through Reset, so single tests and the first row of a table start exactly like
    // every later row.
    void SetUp() override { Reset(); }
    // A fresh folder, run state and console, for each row of a table.
    void Reset() {
        TempDirTest::SetUp();
        state_ = testing::MakeRunState(Path("report.txt"));
        state_->settings.IN2 = Path("points.txt");
        // Cleared because each expectation compares the whole console text, which would otherwise
        // still hold the previous row's messages.
        console_.str("");
    }
    // The state as the volume phase leaves it: an input raster of inputW x inputH x inputZ
    // cropped to the box at (minX, minY, minZ) of w x h x z, where `phase` is nonzero.
    void Prepare(int inputW, int inputH, int inputZ, int minX, int minY, int minZ, int w, int h,
                 int z, const std::vector<int>& phase) {
        RunState& s = *state_;
        s.inputW = inputW;
        s.inputH = inputH;
        s.inputZ = inputZ;
        s.minX = minX;
        s.minY = minY;
        s.minZ = minZ;
        s.W = w;
        s.H = h;
        s.Z = z;
        // The product is taken in long long, so w * h * z is not computed in int.
        s.voxelCount = static_cast<long long>(w) * h * z;
        std::vector<unsigned char> values;
        for (const int v : phase) {
            // Any nonzero entry becomes 255 and zero stays 0, so a table can mark the phase with
            // plain 1s.
            values.push_back(v != 0 ? 255 : 0);
        }
        s.phase = MakeRaster(w, h, z, values);
        Resize(s.census, 256);
        Fill(s.census, 1);  // left over from the input raster
    }
    std::string Expand(const std::string& pattern) const {
        // Only {0} is replaced, by the IN2 path; tests that also need {1} call Substitute
        // themselves.
        return Substitute(pattern, {state_->settings.IN2});
    }

    // Owned by the fixture and rebuilt by every Reset, with the report file and IN2 under the
    // fresh folder.
    std::unique_ptr<RunState> state_;
    // Receives everything the step prints; the tests compare it as a whole string.
    std::ostringstream console_;
};

struct PointFileCase {
    const char* name;
    std::string text;
    const char* error;  // empty when the points are read
    // Expected linear indices, (x - minX) + (y - minY) * w + (z - minZ) * w * h. In the 3 x 3 x 2
    // box at (1, 1, 1), "3;3;2" gives 2 + 2 * 3 + 1 * 9 = 17 and " 3;+2;2" gives 2 + 3 + 9 = 14.
    std::vector<int> points;
};

// Input raster 6 x 5 x 4 cropped to the 3 x 3 x 2 box at (1, 1, 1).
TEST_F(PointsStepTest, PointFileLinesAndErrors) {
    // The row names fix the order of checks: X is range-tested before Y is parsed ("0;a;1" is out
    // of image), but Y is parsed before Z is tested ("1;a;9" is a read problem).
    const char* outOfImage = "ERROR COORDINATES: OUT OF IMAGE";
    const char* threeFields = "ERROR COORDINATES: 3 COORDINATES REQUIRED X;Y;Z";
    // {0} stands for the path and is filled in by Expand when the console text is built.
    const char* readProblem = "ERROR 2nd FILE: PROBLEM TO READ '{0}'";
    // clang-format off
    const PointFileCase cases[] = {
        {"empty file", "", "", {}},
        {"byte-order mark only", "\xEF\xBB\xBF", "", {}},
        {"crop corner is index 0", "1;1;1", "", {0}},
        {"CR LF ends, far corner", "1;1;1\r\n3;3;2\r\n", "", {0, 17}},
        {"LF ends", "2;1;1\n1;2;1\n", "", {1, 3}},
        {"CR ends", "2;1;1\r1;2;1\r", "", {1, 3}},
        {"last line without end", "2;1;1\n1;1;2", "", {1, 9}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "2;1;1\n", "", {1}},
        {"blanks and signs around numbers", " +2 ;\t1 ; +1 \r\n 3;+2;2", "", {1, 14}},
        {"duplicates kept in line order", "3;3;2\n1;1;1\n3;3;2\n", "", {17, 0, 17}},
        {"outside the phase but inside the box", "2;2;1", "", {4}},
        {"two line ends at the end", "1;1;1\n\n", threeFields, {}},
        {"CR CR LF makes an empty line", "1;1;1\r\r\n", threeFields, {}},
        {"empty line between points", "1;1;1\n\n1;1;1", threeFields, {}},
        {"trailing separator", "1;1;1;", threeFields, {}},
        {"two fields", "1;1", threeFields, {}},
        {"four fields", "1;1;1;1", threeFields, {}},
        {"decimal field", "1;7.5;1", readProblem, {}},
        {"letter", "1;1;z", readProblem, {}},
        {"beyond 32 bits", "4294967297;1;1", readProblem, {}},
        {"partial byte-order mark", "\xEF\xBB" "1;1;1", readProblem, {}},
        {"X left of the box before Y is parsed", "0;a;1", outOfImage, {}},
        {"Y parsed before Z is tested", "1;a;9", readProblem, {}},
        {"X right of the box", "4;1;1", outOfImage, {}},
        {"Y below the box", "1;0;1", outOfImage, {}},
        {"Z beyond the box", "1;1;3", outOfImage, {}},
        {"X at the 32-bit minimum", "-2147483648;1;1", outOfImage, {}},
        {"bad second line after a good one", "1;1;1\n9;1;1\n", outOfImage, {}},
    };
    // clang-format on
    for (const PointFileCase& c : cases) {
        // Each case runs on its own fresh state, so a failing row cannot leave points or output
        // for the next one.
        SCOPED_TRACE(c.name);
        Reset();
        // The phase is zero only at index 4, the voxel (2, 2, 1) that the row "outside the phase
        // but inside the box" reads and still keeps.
        Prepare(6, 5, 4, 1, 1, 1, 3, 3, 2, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
        state_->settings.center = true;  // ignored for a point file
        // proj is set as well, yet "2;2;1" keeps index 4 although the phase is zero there, so
        // points from a file are not moved onto the phase.
        state_->settings.proj = true;
        testing::WriteBytes(state_->settings.IN2, c.text);
        const std::string error = c.error;
        // Any expected error message means the step must stop; no error means it continues.
        EXPECT_EQ(StartingPointsStep(*state_, console_),
                  error.empty() ? StepResult::Continue : StepResult::Stop);
        // The file is opened twice, once to count lines and once to read them, hence two "Trying
        // to open file" lines. The parenthesised reasons are stripped here and checked exactly in
        // PointFileErrorsSayWhereAndWhy.
        EXPECT_EQ(testing::WithoutReasons(console_.str()),
                  Expand("Starting points\nTrying to open file {0}\nTrying to open file {0}\n" +
                         (error.empty() ? std::string() : error + "\n")));
        // On any error the list stays empty, even when earlier lines were valid, as in "bad second
        // line after a good one".
        EXPECT_EQ(PointsOf(*state_), c.points);
        // Neither success nor failure writes anything to the report.
        EXPECT_EQ(testing::ReadBytes(Path("report.txt")), "");
    }
}

TEST_F(PointsStepTest, PlanarInputNeedsZeroDepthCoordinate) {
    // Box at (1, 0, 0) of 2 x 3 x 1 in a 4 x 4 x 1 input: "2;2;0" gives (2 - 1) + (2 - 0) * 2 = 5.
    Prepare(4, 4, 1, 1, 0, 0, 2, 3, 1, {1, 1, 1, 1, 1, 1});
    testing::WriteBytes(state_->settings.IN2, "2;2;0\n");
    ASSERT_EQ(StartingPointsStep(*state_, console_), StepResult::Continue);
    EXPECT_EQ(PointsOf(*state_), std::vector<int>{5});

    Reset();
    Prepare(4, 4, 1, 1, 0, 0, 2, 3, 1, {1, 1, 1, 1, 1, 1});
    // With a single slice the only valid Z is 0, so Z = 1 is out of image, and the reason names
    // the range 0 to 0.
    testing::WriteBytes(state_->settings.IN2, "2;2;1\n");
    EXPECT_EQ(StartingPointsStep(*state_, console_), StepResult::Stop);
    EXPECT_EQ(console_.str(),
              Expand("Starting points\nTrying to open file {0}\nTrying to open file {0}\n"
                     "ERROR COORDINATES: OUT OF IMAGE (line 1 of '{0}': Z = 1 lies outside 0 to "
                     "0, the phase's extent on that axis)\n"));
}

// The reasons after the messages: the line, the field and what is wrong with it.
TEST_F(PointsStepTest, PointFileErrorsSayWhereAndWhy) {
    // Each row only has to say the error line; the step's result is always Stop here.
    struct Case {
        const char* name;
        std::string text;
        const char* line;  // {0} is the path
    };
    // clang-format off
    const Case cases[] = {
        {"empty line", "1;1;1\n\n",
         "ERROR COORDINATES: 3 COORDINATES REQUIRED X;Y;Z (line 2 of '{0}' is empty)"},
        {"two fields", "1;1;1\r\n1;1",
         "ERROR COORDINATES: 3 COORDINATES REQUIRED X;Y;Z (line 2 of '{0}' has 2 fields "
         "separated by ';')"},
        {"decimal field", "1;7.5;1",
         "ERROR 2nd FILE: PROBLEM TO READ '{0}' (line 1: Y '7.5' is not a whole number from "
         "-2147483648 to 2147483647)"},
        {"long field cut", "1;1;123456789012345678901234567890",
         "ERROR 2nd FILE: PROBLEM TO READ '{0}' (line 1: Z '123456789012345678901234...' is not "
         "a whole number from -2147483648 to 2147483647)"},
        {"X beyond the phase's box", "1;1;1\n9;1;1\n",
         "ERROR COORDINATES: OUT OF IMAGE (line 2 of '{0}': X = 9 lies outside 1 to 3, the "
         "phase's extent on that axis)"},
        {"line too long", std::string(5000, '1'),
         "ERROR 2nd FILE: PROBLEM TO READ '{0}' (a line longer than 4096 characters, more than "
         "2147483647 lines or a read error)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Prepare(6, 5, 4, 1, 1, 1, 3, 3, 2, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
        testing::WriteBytes(state_->settings.IN2, c.text);
        // Every row here is an error, so the step must stop.
        EXPECT_EQ(StartingPointsStep(*state_, console_), StepResult::Stop);
        // Compared without stripping, so the reason text after each message is checked exactly.
        EXPECT_EQ(console_.str(),
                  Expand("Starting points\nTrying to open file {0}\nTrying to open file {0}\n" +
                         std::string(c.line) + "\n"));
    }
}

TEST_F(PointsStepTest, PointFileThatCannotBeRead) {
    Prepare(2, 2, 1, 0, 0, 0, 2, 2, 1, {1, 1, 1, 1});
    // A file that does not exist is refused at the first open, so only one "Trying to open file"
    // line appears.
    state_->settings.IN2 = Path("missing.txt");
    EXPECT_EQ(StartingPointsStep(*state_, console_), StepResult::Stop);
    EXPECT_EQ(console_.str(), Expand("Starting points\nTrying to open file {0}\n"
                                     "ERROR 2nd FILE: DOES NOT EXIST '{0}'\n"));

    Reset();
    Prepare(2, 2, 1, 0, 0, 0, 2, 2, 1, {1, 1, 1, 1});
    state_->settings.IN2 = Path("folder");
    std::filesystem::create_directory(state_->settings.IN2);
    // A folder is no regular file: refused when it is first opened, before the line count.
    EXPECT_EQ(StartingPointsStep(*state_, console_), StepResult::Stop);
    EXPECT_EQ(console_.str(), Expand("Starting points\nTrying to open file {0}\n"
                                     "ERROR 2nd FILE: PROBLEM TO READ '{0}' (a folder stands at "
                                     "that name)\n"));
    // Refusal at the first open leaves the point list empty.
    EXPECT_EQ(PointsOf(*state_), std::vector<int>{});
}

// The file is read twice, to count its lines and to read them; a file that changed in
// between is refused by line count, the surplus line before it is parsed.
TEST_F(PointsStepTest, LineCountDifferentFromTheCountedOne) {
    struct Case {
        const char* name;
        const char* text;
        // The line count handed to ReadPointLines, standing for what the counting pass found.
        int counted;
    };
    const Case cases[] = {
        {"more lines than counted", "1;1;0\nnot a point\n", 1},
        {"fewer lines than counted", "1;1;0\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Prepare(2, 2, 1, 0, 0, 0, 2, 2, 1, {1, 1, 1, 1});
        // ReadPointLines is fed a string stream directly, so the text can disagree with the count
        // without changing a file between the two passes.
        std::istringstream in(c.text);
        EXPECT_EQ(ReadPointLines(in, c.counted, *state_, console_), StepResult::Stop);
        // The message still names the IN2 path, though the lines came from the stream.
        EXPECT_EQ(console_.str(), "ERROR POINT: NUMBER DIFFERENT LINES NUMBER ('" +
                                      state_->settings.IN2 + "' changed while it was read)\n");
        // Neither mismatch keeps any point, not even the valid "1;1;0" that came before it.
        EXPECT_EQ(PointsOf(*state_), std::vector<int>{});
    }
}

// GetLinesNumber must split lines as the point reader does: CR LF is one end, a lone CR or LF is
// one end, LF CR is two, an ending on the last line adds none, and a lone byte-order mark counts
// as no line.
TEST(GetLinesNumberTest, CountsLinesAsTheReaderSplitsThem) {
    struct Case {
        const char* name;
        const char* text;
        int lines;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"one line without end", "a", 1},
        {"one line with end", "a\r\n", 1},
        {"CR LF is one end", "a\r\nb\r\n", 2},
        {"CR and LF alone", "a\rb\nc", 3},
        {"LF CR is two ends", "a\n\rb", 3},
        {"blank last line", "a\n\n", 2},
        {"byte-order mark only", "\xEF\xBB\xBF", 0},
    };
    // A plain gtest test without the fixture, so it builds its own file path in gtest's temporary
    // folder and removes the file at the end.
    const std::string path = ::testing::TempDir() + "tort_lines_number.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(path, c.text);
        std::ostringstream console;
        // Starts at -1, so a call that returns true without writing a count still fails the check.
        int lines = -1;
        ASSERT_TRUE(GetLinesNumber(lines, path, console));
        EXPECT_EQ(lines, c.lines);
        // Only the opening line is printed on success.
        EXPECT_EQ(console.str(), "Trying to open file " + path + "\n");
    }
    std::filesystem::remove(path);
}

struct RasterCase {
    const char* name;
    bool center, proj;
    int inputW, inputH, inputZ;
    int minX, minY, minZ, w, h, z;
    std::vector<int> phase;   // cropped box, nonzero on the phase
    std::vector<int> second;  // the second raster, input size
    std::string messages;     // after "Trying to open file {0}"
    std::vector<int> points;
};

// Builds a list of n ones, used as an all-phase box or an all-particle raster.
std::vector<int> Ones(int n) { return std::vector<int>(static_cast<std::size_t>(n), 1); }

// A 5 x 5 square outline; with `dot`, also its centre voxel.
std::vector<int> Ring(bool dot) {
    std::vector<int> v = {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0,
                          0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    // Index 12 is the centre (2, 2) of the 5 x 5 grid; the ring's centre of mass lands there as
    // well, which makes the two centres collide.
    v[12] = dot ? 1 : 0;
    return v;
}

TEST_F(PointsStepTest, SecondRasterParticles) {
    const std::string lost = "ERROR POINTS: NUMBER DIFFERENT PARTICLES NUMBER\n";
    // A 700-voxel row with the phase at both ends and a particle in the middle, farther than
    // 10000 (345 face steps of 29) from either end.
    std::vector<int> farPhase(700, 0);
    farPhase.front() = farPhase.back() = 1;
    std::vector<int> farParticle(700, 0);
    // Index 349 is 349 face steps from index 0 and 350 from index 699; 349 * 29 = 10121, beyond
    // 10000.
    farParticle[349] = 1;
    // clang-format off
    const RasterCase cases[] = {
        {"every particle voxel, linear order", false, false, 4, 3, 1, 0, 0, 0, 4, 3, 1, Ones(12),
         {0, 1, 0, 0,
          0, 0, 0, 1,
          1, 0, 0, 0},
         "", {1, 7, 8}},
        {"crop shifts the voxels, particles outside the box dropped", false, false, 4, 3, 1, 1,
         1, 0, 2, 2, 1, Ones(4),
         {1, 0, 0, 0,
          0, 0, 1, 0,
          0, 1, 0, 0},
         "", {1, 2}},
        {"centres rounded half to even", true, false, 8, 3, 1, 0, 0, 0, 8, 3, 1, Ones(24),
         {0, 0, 1, 1, 0, 0, 1, 0,
          0, 0, 0, 0, 0, 0, 1, 0,
          0, 0, 0, 1, 1, 0, 0, 0},
         "Center of Mass\n", {2, 6, 20}},
        {"centres in 3D, z rounded too", true, false, 3, 3, 3, 0, 0, 0, 3, 3, 3, Ones(27),
         {1, 0, 0, 0, 0, 0, 0, 0, 0,
          1, 0, 0, 0, 0, 0, 0, 0, 1,
          0, 0, 0, 0, 0, 0, 0, 0, 1},
         "Center of Mass\n", {0, 26}},
        {"points sorted by linear index, not by label", true, false, 5, 4, 1, 0, 0, 0, 5, 4, 1,
         Ones(20),
         {0, 0, 0, 0, 1,
          1, 0, 0, 0, 1,
          0, 0, 0, 0, 1,
          0, 0, 0, 0, 1},
         "Center of Mass\n", {5, 14}},
        {"values 3 and 7: one particle over the box", true, false, 3, 3, 1, 0, 0, 0, 3, 3, 1,
         Ones(9), {3, 3, 3, 3, 3, 3, 3, 3, 7}, "Center of Mass\n", {4}},
        {"two centres on one voxel", true, false, 5, 5, 1, 0, 0, 0, 5, 5, 1, Ones(25), Ring(true),
         "Center of Mass\n" + lost, {}},
        {"two centres on one voxel, with proj: the lost one stays lost", true, true, 5, 5, 1, 0,
         0, 0, 5, 5, 1, Ones(25), Ring(true), "Center of Mass\nOrthogonal Projection\n" + lost,
         {}},
        {"ring centre outside the phase stays without proj", true, false, 5, 5, 1, 0, 0, 0, 5,
         5, 1, Ring(false), Ring(false), "Center of Mass\n", {12}},
        {"ring centre moved to the first nearest phase voxel", true, true, 5, 5, 1, 0, 0, 0, 5,
         5, 1, Ring(false), Ring(false), "Center of Mass\nOrthogonal Projection\n", {2}},
        {"points in the phase stay with proj", false, true, 3, 1, 1, 0, 0, 0, 3, 1, 1,
         {1, 0, 1}, {1, 0, 1}, "Orthogonal Projection\n", {0, 2}},
        {"two voxels projected onto one phase voxel", false, true, 3, 5, 1, 0, 0, 0, 3, 5, 1,
         {0, 1, 0,
          0, 0, 0,
          0, 0, 0,
          0, 0, 0,
          1, 0, 1},
         {0, 0, 0,
          1, 0, 1,
          0, 0, 0,
          0, 0, 0,
          0, 0, 0},
         "Orthogonal Projection\n" + lost, {}},
        {"a projection takes a later particle's voxel: that point stays lost", false, true, 4,
         2, 1, 0, 0, 0, 4, 2, 1,
         {1, 0, 0, 0,
          0, 0, 0, 1},
         {0, 0, 0, 1,
          0, 0, 0, 1},
         "Orthogonal Projection\n" + lost, {}},
        {"nearest phase voxel beyond 10000", false, true, 700, 1, 1, 0, 0, 0, 700, 1, 1,
         farPhase, farParticle, "Orthogonal Projection\n" + lost, {}},
        {"all particles outside the box", false, false, 4, 1, 1, 1, 0, 0, 2, 1, 1, Ones(2),
         {1, 0, 0, 1}, "ERROR IMAGE: NOT BINARY\n", {}},
        {"three values in the box", false, false, 3, 1, 1, 0, 0, 0, 3, 1, 1, Ones(3), {0, 1, 2},
         "ERROR IMAGE: NOT BINARY\n", {}},
    };
    // clang-format on
    for (const RasterCase& c : cases) {
        // Worked examples: with center, the pair (2,0),(3,0) has x 2.5, rounded to 2, index 2, and
        // (3,2),(4,2) has x 3.5, rounded to 4, index 2 * 8 + 4 = 20. With proj, the empty ring
        // centre 12 goes to the lowest index among the phase voxels two steps away (2, 10, 14,
        // 22), that is 2. Two particles ending on one voxel lose a point and stop the step.
        SCOPED_TRACE(c.name);
        Reset();
        Prepare(c.inputW, c.inputH, c.inputZ, c.minX, c.minY, c.minZ, c.w, c.h, c.z, c.phase);
        // img switches the step from a point file to a second raster.
        state_->settings.img = true;
        state_->settings.center = c.center;
        state_->settings.proj = c.proj;
        // The second raster has the input size; the step applies the crop itself, which is why
        // particles outside the box are dropped.
        testing::WriteBytes(state_->settings.IN2,
                            RasterFileBytes(300, c.inputW, c.inputH, c.inputZ, c.second));
        // A row stops exactly when its expected messages contain an error.
        const bool stops = c.messages.find("ERROR") != std::string::npos;
        EXPECT_EQ(StartingPointsStep(*state_, console_),
                  stops ? StepResult::Stop : StepResult::Continue);
        EXPECT_EQ(console_.str(),
                  Expand("Starting points\nTrying to open file {0}\n") + c.messages);
        EXPECT_EQ(PointsOf(*state_), c.points);
    }
}

struct FileCase {
    const char* name;
    bool exists;
    std::string bytes;
    const char* messages;  // after "Trying to open file {0}"; {0} is the path, {1} `size`
    std::vector<int> points;
    const char* size = "";  ///< the second raster's dimensions, as the messages give them
};

// Input raster 3 x 2 x 1, not cropped.
TEST_F(PointsStepTest, SecondRasterFiles) {
    // {1} is filled from the row's size field by the Substitute call below.
    const char* wrongSize =
        "ERROR DIMENSIONS: NOT THE SAME DIMENSIONS ('{0}' is {1}, the input "
        "raster 3 x 2 x 1)\n";
    // clang-format off
    const FileCase cases[] = {
        {"missing", false, "", "ERROR 2nd FILE: DOES NOT EXIST '{0}'\n", {}},
        {"double raster", true, testing::Int32Bytes({303, 3, 2, 1}) + std::string(48, '\0'),
         "ERROR 2nd FILE: MUST BE UNSIGNED CHAR OR INT, AND NOT RGB ('{0}': its samples are "
         "64-bit floating point; fda convert --as u8 makes an unsigned char copy of whole "
         "values)\n", {}},
        {"2D unsigned char of the input's size", true,
         RasterFileBytes(200, 3, 2, 1, {0, 1, 0, 0, 0, 1}), "", {1, 5}},
        {"other depth", true, RasterFileBytes(300, 3, 2, 2, Ones(12)), wrongSize, {}, "3 x 2 x 2"},
        {"other width, 2D", true, RasterFileBytes(200, 2, 3, 1, Ones(6)), wrongSize, {},
         "2 x 3 x 1"},
        {"unsigned char samples one short: refused for its reading, not its size", true,
         RasterFileBytes(300, 3, 2, 1, Ones(5)),
         "ERROR 2nd FILE: MUST BE UNSIGNED CHAR OR INT, AND NOT RGB ('{0}': the header announces "
         "3 x 2 x 1 samples (6 bytes after the header) but the file holds 5)\n", {}},
        {"one short and another size", true, RasterFileBytes(300, 3, 2, 2, Ones(11)),
         "ERROR 2nd FILE: MUST BE UNSIGNED CHAR OR INT, AND NOT RGB ('{0}': the header announces "
         "3 x 2 x 2 samples (12 bytes after the header) but the file holds 11)\n", {}},
        {"int: low 8 bits", true, RasterFileBytes(301, 3, 2, 1, {0, 300, -256, 256, 0, 556}),
         "Conversion integer to unsigned char (file '{0}')\n", {1, 5}},
        {"int samples one short", true, RasterFileBytes(201, 3, 2, 1, Ones(5)),
         "Conversion integer to unsigned char (file '{0}')\n"
         "ERROR 2nd FILE: PROBLEM TO READ '{0}' (the header announces 3 x 2 samples (24 bytes "
         "after the header) but the file holds 20)\n",
         {}},
        {"int of another size", true, RasterFileBytes(301, 3, 1, 1, Ones(3)),
         "Conversion integer to unsigned char (file '{0}')\n"
         "ERROR DIMENSIONS: NOT THE SAME DIMENSIONS ('{0}' is 3 x 1 x 1, the input raster 3 x 2 "
         "x 1)\n",
         {}},
        {"int 0 and 256: a single value", true, RasterFileBytes(201, 3, 2, 1, {0, 256, 0, 0, 0, 0}),
         "Conversion integer to unsigned char (file '{0}')\nERROR IMAGE: NOT BINARY\n", {}},
    };
    // clang-format on
    for (const FileCase& c : cases) {
        // The second raster samples in the "int" rows keep their low 8 bits: 300 and 556 become
        // 44, while -256 and 256 become 0. That gives points 1 and 5, and a single value in "int 0
        // and 256".
        SCOPED_TRACE(c.name);
        Reset();
        // The box covers the whole 3 x 3 x 1 input, so raster indices and point indices coincide.
        Prepare(3, 2, 1, 0, 0, 0, 3, 2, 1, Ones(6));
        state_->settings.img = true;
        state_->settings.IN2 = Path("second.fda");
        // The missing row writes no file, so the step meets a path with nothing behind it.
        if (c.exists) {
            testing::WriteBytes(state_->settings.IN2, c.bytes);
        }
        const std::string messages = c.messages;
        const bool stops = messages.find("ERROR") != std::string::npos;
        EXPECT_EQ(StartingPointsStep(*state_, console_),
                  stops ? StepResult::Stop : StepResult::Continue);
        EXPECT_EQ(console_.str(),
                  Substitute("Starting points\nTrying to open file {0}\n" + messages,
                             {state_->settings.IN2, c.size}));
        EXPECT_EQ(PointsOf(*state_), c.points);
        // As with point files, none of these rows writes to the report.
        EXPECT_EQ(testing::ReadBytes(Path("report.txt")), "");
    }
}

}  // namespace
}  // namespace tort
