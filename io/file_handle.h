// C stdio files owned by a unique_ptr, closed when the owner goes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tort {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/// Opens `path` for reading without blocking (a FIFO without a writer or a device never makes
/// the caller wait) and only when it is a regular file (a link to one is followed). Null
/// otherwise, with `why` set when given ("a FIFO stands at that name", "No such file or
/// directory").
[[nodiscard]] FilePtr OpenRegularFile(const std::string& path, std::string* why = nullptr);

/// std::fopen of `path` in `mode`; null when the file cannot be opened. Reading modes ("r")
/// go through OpenRegularFile: outside input is read only from regular files.
[[nodiscard]] FilePtr OpenFile(const std::string& path, const char* mode);

}  // namespace tort
