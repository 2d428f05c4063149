#include "app/point_loop.h"

#include <gtest/gtest.h>

#include <sstream>

#include "io/raster_file.h"
#include "tests/app/phase_test_support.h"

namespace tort {
namespace {

struct PreviewReloadCase {
    const char* name;
    const char* parameterFile;  ///< nullptr: no file at all
    int wantW;
    int wantH;
};

class PointLoopTest : public testing::TempDirTest {};

// The preview plane and axis are read again before each slice; a file that is missing or
// not well-formed keeps the ones in use.
TEST_F(PointLoopTest, PreviewSettingsAreReloadedOrKept) {
    const PreviewReloadCase cases[] = {
        {"missing file keeps axis 2", nullptr, 3, 2},
        {"malformed file keeps axis 2", "<P><Axe3D Value='1'/>", 3, 2},
        {"changed axis takes effect", "<P><Axe3D Value='1'/><Plan3D Value='0'/></P>", 2, 4},
    };
    for (const PreviewReloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = testing::MakeRunState(Path("report.txt"));
        state->parameterPath = Path("par.xml");
        std::filesystem::remove(state->parameterPath);
        if (c.parameterFile != nullptr) {
            testing::WriteBytes(state->parameterPath, c.parameterFile);
        }
        state->settings.OUTPREV = Path("prev.fda");
        state->settings.Plan3D = 1;
        state->settings.Axe3D = 2;
        state->W = 4;
        state->H = 3;
        state->Z = 2;
        Resize(state->phase, 4, 3, 2);
        Fill(state->phase, static_cast<unsigned char>(255));
        Resize(state->points, 1);
        state->points(0) = 0;
        state->pointCount = 1;

        PointLoopResults results;
        std::ostringstream console;
        PointLoopPhase(*state, results, console);
        F2DTModel<double> preview;
        ASSERT_TRUE(LoadF2DT(Path("prev.fda"), preview));
        EXPECT_EQ(preview.W, c.wantW);
        EXPECT_EQ(preview.H, c.wantH);
        EXPECT_EQ(results.count(0), 1);
        EXPECT_EQ(results.sum(0), 1.0);
    }
}

}  // namespace
}  // namespace tort
