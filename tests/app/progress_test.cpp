#include "app/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tort {
namespace {

struct DurationCase {
    const char* name;
    double seconds;
    const char* expected;
};

TEST(FormatDurationTest, HoursMinutesSecondsRoundedDown) {
    const DurationCase cases[] = {
        {"zero", 0.0, "0:00:00"},
        {"below a second", 0.999, "0:00:00"},
        {"minutes", 125.5, "0:02:05"},
        {"hours", 3 * 3600 + 7 * 60 + 9, "3:07:09"},
        {"days in hours", 100 * 3600 + 59, "100:00:59"},
        {"negative", -4.0, "0:00:00"},
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatDuration(c.seconds), c.expected);
    }
}

// A clock that the test moves by hand.
class ProgressTest : public ::testing::Test {
protected:
    ProgressReporter::Now Clock() {
        return [this] { return ProgressReporter::Clock::time_point(std::chrono::seconds(now_)); };
    }
    void Advance(int seconds) { now_ += seconds; }

private:
    int now_ = 1000;
};

TEST_F(ProgressTest, EstimateFromThePointsDone) {
    std::ostringstream out;
    ProgressReporter progress(out, ProgressReporter::Mode::Lines, Clock());
    Advance(30);  // loading before the first point counts in the elapsed time only
    progress.PointStarted(1, 4);
    Advance(60);
    progress.PointStarted(2, 4);
    Advance(120);
    progress.PointStarted(3, 4);
    Advance(90);
    progress.PointStarted(4, 4);
    Advance(7200);
    progress.Finished(4);
    EXPECT_EQ(out.str(),
              "point 1/4, elapsed 0:00:30\n"
              "point 2/4, elapsed 0:01:30, about 0:03:00 left\n"
              "point 3/4, elapsed 0:03:30, about 0:03:00 left\n"
              "point 4/4, elapsed 0:05:00, about 0:01:30 left\n"
              "4/4 points done, elapsed 2:05:00\n");
}

TEST_F(ProgressTest, InPlaceRewritesOneLineAndEndsIt) {
    std::ostringstream out;
    {
        ProgressReporter progress(out, ProgressReporter::Mode::InPlace, Clock());
        progress.PointStarted(1, 2);
        Advance(5);
        progress.PointStarted(2, 2);
        EXPECT_EQ(out.str(),
                  "\rpoint 1/2, elapsed 0:00:00\x1b[K"
                  "\rpoint 2/2, elapsed 0:00:05, about 0:00:05 left\x1b[K");
        progress.Finished(2);
        EXPECT_EQ(out.str().substr(out.str().rfind('\r')),
                  "\r2/2 points done, elapsed 0:00:05\x1b[K\n");
    }
    // A run stopped before its last point leaves no half line behind.
    std::ostringstream stopped;
    {
        ProgressReporter progress(stopped, ProgressReporter::Mode::InPlace, Clock());
        progress.PointStarted(1, 3);
    }
    EXPECT_EQ(stopped.str(), "\rpoint 1/3, elapsed 0:00:00\x1b[K\n");
}

}  // namespace
}  // namespace tort
