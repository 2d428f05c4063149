#include "app/points_phase.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "app/phase_exit.h"
#include "app/volume_phase.h"
#include "distance/chamfer.h"
#include "io/input_file.h"
#include "io/raster_file.h"
#include "io/text_format.h"
#include "measure/center_of_mass.h"
#include "measure/labelling.h"

namespace tort {
namespace {

// Projection onto the phase: chamfer weights, iteration cap and the farthest distance
// searched, in units of those weights (29 per face step).
constexpr const char* kProjectionWeights = "294150";
constexpr int kProjectionIterationCap = 10;
constexpr int kProjectionReach = 10000;

enum class LineRead { Line, End, Error };

// Longest line of a point file: three 32-bit numbers with room for generous white space. A
// longer line (a binary file, a stream of zeros) is a read problem, found without reading on.
constexpr std::size_t kMaxPointLineLength = 4096;

// Splits a text stream into lines ending with CR LF, LF or CR; a last line without an end
// counts, and a UTF-8 byte-order mark at the very start is skipped. Read errors show as the
// stream's bad bit; a line longer than kMaxPointLineLength is an error too.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) {}

    LineRead Next(std::string& line) {
        line.clear();
        if (atStart_) {
            atStart_ = false;
            // Bytes that only begin like a mark are kept as the line's first characters.
            static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
            std::size_t matched = 0;
            while (matched < 3 && in_.peek() == kMark[matched]) {
                line += static_cast<char>(in_.get());
                ++matched;
            }
            if (matched == 3) {
                line.clear();
            }
        }
        for (;;) {
            const std::istream::int_type c = in_.get();
            if (c == std::istream::traits_type::eof()) {
                if (in_.bad()) {
                    return LineRead::Error;
                }
                return line.empty() ? LineRead::End : LineRead::Line;
            }
            if (c == '\n') {
                return LineRead::Line;
            }
            if (c == '\r') {
                if (in_.peek() == '\n') {
                    in_.get();
                }
                return in_.bad() ? LineRead::Error : LineRead::Line;
            }
            if (line.size() == kMaxPointLineLength) {
                return LineRead::Error;
            }
            line += static_cast<char>(c);
        }
    }

private:
    std::istream& in_;
    bool atStart_ = true;
};

PhaseResult Refuse(RunState& state, std::ostream& console, std::string_view line) {
    Resize(state.points, 0);
    state.pointCount = 0;
    return ErrorExit(console, line, state.errorPause);
}

std::string ReadProblem(const RunState& state) {
    return Substitute("ERROR 2nd FILE: PROBLEM TO READ '{0}'", {state.settings.IN2});
}

PhaseResult PointFilePoints(RunState& state, std::ostream& console) {
    const std::string& path = state.settings.IN2;
    PrintLine(console, Substitute("Trying to open file {0}", {path}));
    if (!FileExists(path)) {
        return Refuse(state, console, Substitute("ERROR 2nd FILE: DOES NOT EXIST '{0}'", {path}));
    }
    InputFile file;
    int lineNb = 0;
    if (!file.Open(path) || !GetLinesNumber(lineNb, path, console)) {
        return Refuse(state, console, ReadProblem(state));
    }
    InputFileBuffer buffer(file.Stream());
    std::istream in(&buffer);
    return ReadPointLines(in, lineNb, state, console);
}

// Reads the second raster into `second` as unsigned char; returns the console line of a
// refusal, empty when the raster was read.
std::string ReadSecondRaster(RunState& state, F3DTModel<unsigned char>& second,
                             std::ostream& console) {
    const std::string& path = state.settings.IN2;
    if (!FileExists(path)) {
        return Substitute("ERROR 2nd FILE: DOES NOT EXIST '{0}'", {path});
    }
    const std::string wrongType = "ERROR 2nd FILE: MUST BE UNSIGNED CHAR OR INT, AND NOT RGB";
    const std::string wrongSize = "ERROR DIMENSIONS: NOT THE SAME DIMENSIONS";
    const auto sameSize = [&state](int w, int h, int z) {
        return w == state.inputW && h == state.inputH && z == state.inputZ;
    };
    const int code = GetTypeFastDAtA(path);
    const bool isUnsignedChar = code == 200 || code == 300;
    const bool isInt = code == 201 || code == 301;
    if (!isUnsignedChar && !isInt) {
        return wrongType;
    }
    if (isInt) {
        PrintLine(console, Substitute("Conversion integer to unsigned char (file '{0}')", {path}));
    }
    // A complete file of another size is refused without being loaded: it may be far bigger
    // than the input raster, even too big for the readers, which would then blame its type.
    AnnouncedSize announced;
    if (ReadAnnouncedSize(path, code, announced) && announced.complete &&
        !sameSize(announced.w, announced.h, announced.z)) {
        return wrongSize;
    }
    if (isUnsignedChar) {
        // A failed read leaves the raster unusable: it is refused for that, before its
        // dimensions (then meaningless) are compared.
        if (!LoadFUC_3D(path, second, console)) {
            return wrongType;
        }
        return sameSize(second.W, second.H, second.Z) ? std::string() : wrongSize;
    }
    F3DTModel<int> samples;
    if (!LoadFI_3D(path, samples, console)) {
        return ReadProblem(state);
    }
    if (!sameSize(samples.W, samples.H, samples.Z)) {
        return wrongSize;
    }
    Resize(second, samples.W, samples.H, samples.Z);
    std::transform(samples.begin(), samples.end(), second.begin(),
                   [](int v) { return static_cast<unsigned char>(v); });
    return {};
}

// Moves every point that lies outside the phase to the first phase voxel, in linear order,
// at the smallest chamfer distance from it; a point farther than kProjectionReach from the
// phase is lost, and so is a point whose voxel a later projection takes.
void ProjectOntoPhase(const F3DTModel<unsigned char>& phase, F3DTModel<int>& labels, int n,
                      std::ostream& console) {
    // Every label sits on one voxel (a particle voxel or a rounded centre), or on none once a
    // later centre took its voxel; the position table finds it without a scan per point.
    const int count = labels.Size();
    std::vector<int> where(static_cast<std::size_t>(n) + 1, -1);
    for (int u = 0; u < count; ++u) {
        if (labels(u) != 0) {
            where[static_cast<std::size_t>(labels(u))] = u;
        }
    }
    F3DTModel<unsigned char> seed;
    Resize(seed, labels.W, labels.H, labels.Z);
    Fill(seed, 0);
    F3DTModel<int> dist;
    for (int i = 1; i <= n; ++i) {
        const int u = where[static_cast<std::size_t>(i)];
        // A label that no voxel holds any more stays lost: projecting it would seed nothing,
        // read 0 everywhere and put a point that no particle gave on the first phase voxel.
        // The count check reports it instead.
        if (u < 0 || labels(u) != i || phase(u) != 0) {
            continue;
        }
        labels(u) = 0;
        seed(u) = 255;
        (void)DistanceRaster(seed, dist, kProjectionIterationCap, kProjectionWeights, console);
        seed(u) = 0;
        int nearest = kProjectionReach;
        for (int v = 0; v < count; ++v) {
            if (phase(v) != 0 && dist(v) < nearest) {
                nearest = dist(v);
            }
        }
        for (int v = 0; v < count; ++v) {
            if (phase(v) != 0 && dist(v) == nearest) {
                labels(v) = i;
                break;
            }
        }
    }
}

PhaseResult SecondRasterPoints(RunState& state, std::ostream& console) {
    const std::string& path = state.settings.IN2;
    PrintLine(console, Substitute("Trying to open file {0}", {path}));
    F3DTModel<unsigned char> second;
    std::string refusal;
    try {
        refusal = ReadSecondRaster(state, second, console);
    } catch (const std::bad_alloc&) {
        refusal = ReadProblem(state);
    }
    if (!refusal.empty()) {
        return Refuse(state, console, refusal);
    }

    CutToBox(second, state.minX, state.minY, state.minZ, state.W, state.H, state.Z);
    if (TakeCensus(second, state.census) != 2) {
        return Refuse(state, console, "ERROR IMAGE: NOT BINARY");
    }
    for (unsigned char& v : second) {
        v = v != 0 ? 255 : 0;
    }

    F3DTModel<int> labels;
    Resize(labels, state.W, state.H, state.Z);
    Fill(labels, 0);
    const int count = labels.Size();
    int n = 0;
    if (state.settings.center) {
        PrintLine(console, "Center of Mass");
        n = Labelisation(second, labels);
        FDTModel<double> x;
        FDTModel<double> y;
        FDTModel<double> z;
        (void)CenterOfMassCC(labels, n, x, y, z);
        Fill(labels, 0);
        // A centre is a mean of voxel positions, so it rounds to a voxel inside the box.
        for (int i = 1; i <= n; ++i) {
            labels(RoundHalfToEven(z(i - 1)), RoundHalfToEven(y(i - 1)),
                   RoundHalfToEven(x(i - 1))) = i;
        }
    } else {
        for (int u = 0; u < count; ++u) {
            if (second(u) != 0) {
                labels(u) = ++n;
            }
        }
    }
    second = F3DTModel<unsigned char>();

    if (state.settings.proj) {
        PrintLine(console, "Orthogonal Projection");
        ProjectOntoPhase(state.phase, labels, n, console);
    }

    // Increasing linear order, whatever the label numbers.
    Resize(state.points, n);
    int found = 0;
    for (int u = 0; u < count; ++u) {
        if (labels(u) != 0) {
            if (found < n) {
                state.points(found) = u;
            }
            ++found;
        }
    }
    if (found != n) {
        return Refuse(state, console, "ERROR POINTS: NUMBER DIFFERENT PARTICLES NUMBER");
    }
    state.pointCount = n;
    return PhaseResult::Continue;
}

}  // namespace

bool GetLinesNumber(int& lineNb, const std::string& FileName, std::ostream& console) {
    PrintLine(console, Substitute("Trying to open file {0}", {FileName}));
    InputFile file;
    if (!file.Open(FileName)) {
        return false;
    }
    InputFileBuffer buffer(file.Stream());
    std::istream in(&buffer);
    LineReader reader(in);
    std::string line;
    int count = 0;
    for (;;) {
        switch (reader.Next(line)) {
            case LineRead::Line:
                if (count == std::numeric_limits<int>::max()) {
                    return false;
                }
                ++count;
                break;
            case LineRead::End:
                lineNb = count;
                return true;
            case LineRead::Error:
                return false;
        }
    }
}

PhaseResult ReadPointLines(std::istream& in, int lineNb, RunState& state, std::ostream& console) {
    Resize(state.points, lineNb);
    state.pointCount = 0;
    const long long offsets[3] = {state.minX, state.minY, state.minZ};
    const long long sizes[3] = {state.W, state.H, state.Z};
    LineReader reader(in);
    std::string line;
    long long k = 0;
    for (;;) {
        const LineRead read = reader.Next(line);
        if (read == LineRead::Error) {
            return Refuse(state, console, ReadProblem(state));
        }
        if (read == LineRead::End) {
            break;
        }
        if (++k > lineNb) {
            return Refuse(state, console, "ERROR POINT: NUMBER DIFFERENT LINES NUMBER");
        }
        if (std::count(line.begin(), line.end(), ';') != 2) {
            return Refuse(state, console, "ERROR COORDINATES: 3 COORDINATES REQUIRED X;Y;Z");
        }
        // X is tested before Y is parsed, and Y before Z: the first bad field decides.
        std::string_view rest = line;
        long long local[3];
        for (int axis = 0; axis < 3; ++axis) {
            const std::size_t end = std::min(rest.find(';'), rest.size());
            const std::optional<int> value = ParseInt32(rest.substr(0, end));
            if (!value) {
                return Refuse(state, console, ReadProblem(state));
            }
            local[axis] = *value - offsets[axis];  // in 64 bits: no overflow near INT_MIN
            if (local[axis] < 0 || local[axis] >= sizes[axis]) {
                return Refuse(state, console, "ERROR COORDINATES: OUT OF IMAGE");
            }
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        state.points(static_cast<int>(k - 1)) =
            LinearIndex(static_cast<int>(local[0]), static_cast<int>(local[1]),
                        static_cast<int>(local[2]), state.W, state.H);
    }
    if (k != lineNb) {
        return Refuse(state, console, "ERROR POINT: NUMBER DIFFERENT LINES NUMBER");
    }
    state.pointCount = lineNb;
    return PhaseResult::Continue;
}

int RoundHalfToEven(double v) {
    const double lower = std::floor(v);
    const double fraction = v - lower;
    const bool up = fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0);
    return static_cast<int>(up ? lower + 1.0 : lower);
}

PhaseResult StartingPointsPhase(RunState& state, std::ostream& console) {
    PrintLine(console, "Starting points");
    if (state.settings.img) {
        return SecondRasterPoints(state, console);
    }
    // Everything here is reading the point file: an allocation failure is a read problem.
    try {
        return PointFilePoints(state, console);
    } catch (const std::bad_alloc&) {
        return Refuse(state, console, ReadProblem(state));
    }
}

}  // namespace tort
