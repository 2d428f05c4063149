#include "app/progress.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tort {
namespace {

double SecondsBetween(ProgressReporter::Clock::time_point from,
                      ProgressReporter::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string FormatDuration(double seconds) {
    const long long total = seconds > 0.0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
    return text;
}

std::string FormatPointProgress(int point, int count, double elapsedSeconds,
                                std::optional<double> leftSeconds) {
    std::string line = "point " + std::to_string(point) + "/" + std::to_string(count) +
                       ", elapsed " + FormatDuration(elapsedSeconds);
    if (leftSeconds) {
        line += ", about " + FormatDuration(*leftSeconds) + " left";
    }
    return line;
}

ProgressReporter::ProgressReporter(std::ostream& out, Mode mode, Now now)
    : out_(out), mode_(mode), now_(std::move(now)), start_(now_()) {}

ProgressReporter::~ProgressReporter() {
    if (lineOpen_) {
        out_ << '\n';
        out_.flush();
    }
}

void ProgressReporter::PointStarted(int point, int count) {
    const Clock::time_point now = now_();
    if (!firstPoint_) {
        firstPoint_ = now;
    }
    std::optional<double> left;
    const int done = point - 1;
    if (done > 0) {
        // The mean of the points done so far, for every point not done yet.
        left = SecondsBetween(*firstPoint_, now) / done * (count - done);
    }
    Show(FormatPointProgress(point, count, SecondsBetween(start_, now), left));
}

void ProgressReporter::Finished(int count) {
    Show(std::to_string(count) + "/" + std::to_string(count) + " points done, elapsed " +
         FormatDuration(SecondsBetween(start_, now_())));
    if (lineOpen_) {
        out_ << '\n';
        lineOpen_ = false;
    }
    out_.flush();
}

void ProgressReporter::Show(const std::string& line) {
    if (mode_ == Mode::InPlace) {
        out_ << '\r' << line << "\x1b[K";
        lineOpen_ = true;
    } else {
        out_ << line << '\n';
    }
    out_.flush();
}

}  // namespace tort
