#include "io/run_report.h"

namespace tort {

bool RunReport::Create(const std::string& path) {
    Close();
    if (path.empty()) {
        return false;
    }
    // Binary mode: the line ends are written exactly as CR LF on every platform.
    out_.open(path, std::ios::binary | std::ios::trunc);
    return out_.is_open();
}

void RunReport::WriteLine(std::string_view line) {
    if (!out_.is_open()) {
        return;
    }
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.write("\r\n", 2);
    out_.flush();
}

void RunReport::Close() {
    if (out_.is_open()) {
        out_.close();
    }
}

}  // namespace tort
