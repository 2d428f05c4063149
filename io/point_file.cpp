#include "io/point_file.h"

#include <algorithm>
#include <limits>

#include "io/number_text.h"

namespace tort {

LineRead LineReader::Next(std::string& line) {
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

std::optional<int> CountLines(std::istream& in) {
    LineReader reader(in);
    std::string line;
    int count = 0;
    for (;;) {
        switch (reader.Next(line)) {
            case LineRead::Line:
                if (count == std::numeric_limits<int>::max()) {
                    return std::nullopt;
                }
                ++count;
                break;
            case LineRead::End:
                return count;
            case LineRead::Error:
                return std::nullopt;
        }
    }
}

PointLine ParsePointLine(std::string_view line, const std::array<int, 3>& offsets,
                         const std::array<int, 3>& sizes) {
    PointLine result;
    if (std::count(line.begin(), line.end(), ';') != 2) {
        result.status = PointLineStatus::NotThreeFields;
        return result;
    }
    std::string_view rest = line;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::size_t end = std::min(rest.find(';'), rest.size());
        const std::optional<int> value = ParseInt32(rest.substr(0, end));
        result.field = static_cast<int>(axis);
        if (!value) {
            result.status = PointLineStatus::BadNumber;
            return result;
        }
        // In 64 bits: no overflow near INT_MIN.
        const long long local = static_cast<long long>(*value) - offsets[axis];
        if (local < 0 || local >= sizes[axis]) {
            result.status = PointLineStatus::OutOfImage;
            result.value = *value;
            return result;
        }
        result.local[axis] = static_cast<int>(local);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    result.field = -1;
    return result;
}

}  // namespace tort
