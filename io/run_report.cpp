#include "io/run_report.h"

#include <unistd.h>

namespace tort {

bool RunReport::Create(const std::string& path) {
    if (!out_.Open(path, ExistingFile::Replace)) {
        return false;
    }
    // Open() found a regular file or a free name here.
    ::unlink(path.c_str());
    return true;
}

void RunReport::WriteLine(std::string_view line) {
    if (!out_.IsOpen()) {
        return;
    }
    (void)out_.Write(line.data(), line.size());
    (void)out_.Write("\r\n", 2);
}

OutputResult RunReport::Close() {
    (void)out_.Commit();
    return out_.Result();
}

}  // namespace tort
