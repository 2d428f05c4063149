#include "app/point_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "io/raster_file.h"
#include "tests/app/phase_test_support.h"
#include "tools/synthetic/synthetic_volume.h"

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

// The run lets its transforms settle and then computes the maps in one sweep; the results
// must be those of the scans run until they settle, byte for byte, in the report, the
// matrices, the accumulated maps and the per-point files.
TEST_F(PointLoopTest, SweptMapsGiveTheResultsOfSettledScans) {
    for (const bool withMask : {false, true}) {
        SCOPED_TRACE(withMask ? "with mask" : "without mask");
        F3DTModel<unsigned char> pores;
        MakeBooleanSpheres({.w = 30, .h = 26, .z = 22, .porosity = 0.45, .radius = 2.5, .seed = 5},
                           pores);
        std::string reports[2];
        std::string files[2];
        PointLoopResults results[2];
        for (int run = 0; run < 2; ++run) {
            const std::string report = Path("report" + std::to_string(run) + ".txt");
            auto state = testing::MakeRunState(report);
            state->parameterPath = Path("missing.xml");
            state->settings.OUTPREV = Path("prev.fda");
            state->settings.distTorPair = true;
            state->settings.savePerPts = true;
            state->settings.Tor3DMapS = true;
            state->settings.path = true;
            state->settings.FileDirSave = Dir().string() + "/";
            state->settings.FileName = run == 0 ? "r0" : "r1";
            // The second run scans with a cap that is only reached once the maps settle.
            state->iterationCap = run == 0 ? kRunIterationCap : 1000000;
            state->W = pores.W;
            state->H = pores.H;
            state->Z = pores.Z;
            Resize(state->phase, pores.W, pores.H, pores.Z);
            std::copy(pores.begin(), pores.end(), state->phase.begin());
            state->hasMask = withMask;
            if (withMask) {
                // The mask: the pores and every solid voxel of the lower half.
                Resize(state->mask, pores.W, pores.H, pores.Z);
                for (int v = 0; v < pores.Size(); ++v) {
                    state->mask(v) = pores(v) != 0 || v < pores.Size() / 2 ? 255 : 0;
                }
            }
            const int picks[] = {17, 901, 4444, 8000, 12345, 16000, 1};
            Resize(state->points, 7);
            state->pointCount = 7;
            for (int k = 0; k < 7; ++k) {
                // Six points on the pores; the last one is wherever it falls.
                int u = picks[k];
                while (k < 6 && pores(u) == 0) {
                    ++u;
                }
                state->points(k) = u;
            }
            std::ostringstream console;
            PointLoopPhase(*state, results[run], console);
            state->report.Close();
            reports[run] = testing::ReadBytes(report);
            for (int p = 1; p <= 7; ++p) {
                files[run] += testing::ReadBytes(Path(state->settings.FileName + "_TorMapPaths_Pt" +
                                                      std::to_string(p) + ".fda"));
            }
        }
        EXPECT_GT(reports[0].size(), 500u);
        EXPECT_EQ(reports[0], reports[1]);
        EXPECT_EQ(files[0], files[1]);
        EXPECT_TRUE(testing::RastersEqual(results[0].sum, results[1].sum));
        EXPECT_TRUE(testing::RastersEqual(results[0].count, results[1].count));
        EXPECT_TRUE(std::equal(results[0].geodesic.begin(), results[0].geodesic.end(),
                               results[1].geodesic.begin(), results[1].geodesic.end()));
        EXPECT_TRUE(std::equal(results[0].reference.begin(), results[0].reference.end(),
                               results[1].reference.begin(), results[1].reference.end()));
        EXPECT_EQ(results[0].pointsOut, results[1].pointsOut);
        EXPECT_LE(results[0].pointsOut, 1);
    }
}

}  // namespace
}  // namespace tort
