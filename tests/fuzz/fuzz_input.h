// Fuzz inputs handed to the readers as files, the way the tool meets them.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tort::fuzz {

/// Writes the fuzz input to a file of this process (one name per `slot`, reused at every
/// input) and returns its path.
inline std::string InputFile(const std::uint8_t* data, std::size_t size, const char* slot) {
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                             "/tort_fuzz_" + std::to_string(::getpid()) + "_" + slot;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        if (size > 0) {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    }
    return path;
}

}  // namespace tort::fuzz
