// Progress of the point loop for a person watching a long run: point k of N, the time elapsed
// and an estimate of the time left, on a stream of its own (never the run's console).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tort {

/// "H:MM:SS" of a non-negative number of seconds, rounded down to the second; hours grow
/// past two digits when needed.
[[nodiscard]] std::string FormatDuration(double seconds);

/// "point {k}/{n}, elapsed {H:MM:SS}" followed by ", about {H:MM:SS} left" when `leftSeconds`
/// is given.
[[nodiscard]] std::string FormatPointProgress(int point, int count, double elapsedSeconds,
                                              std::optional<double> leftSeconds);

/// Writes one progress line per point started and one when the points are done.
class ProgressReporter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    /// Lines: one plain line each time. InPlace: the line is rewritten in place (carriage
    /// return and erase to the end of the line), for a terminal.
    enum class Mode { Lines, InPlace };

    /// Elapsed times count from construction.
    ProgressReporter(std::ostream& out, Mode mode, Now now = Clock::now);
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;
    /// Ends a line still being rewritten in place.
    ~ProgressReporter();

    /// Point `point` (from 1) of `count` begins; the time left is estimated from the mean
    /// duration of the points before it.
    void PointStarted(int point, int count);
    /// Every one of `count` points is done: "points done {n}/{n}, elapsed {H:MM:SS}".
    void Finished(int count);

private:
    void Show(const std::string& line);

    std::ostream& out_;
    Mode mode_;
    Now now_;
    Clock::time_point start_;
    std::optional<Clock::time_point> firstPoint_;
    bool lineOpen_ = false;
};

/// Tells `progress`, when there is one, that point `point` of `count` begins.
inline void ReportPointStarted(ProgressReporter* progress, int point, int count) {
    if (progress != nullptr) {
        progress->PointStarted(point, count);
    }
}

}  // namespace tort
