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

/// std::fopen of `path` in `mode`; null when the file cannot be opened.
[[nodiscard]] inline FilePtr OpenFile(const std::string& path, const char* mode) {
    return FilePtr(std::fopen(path.c_str(), mode));
}

}  // namespace tort
