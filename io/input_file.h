// Input files opened the way outside input must be: without blocking on a FIFO or a device,
// and only when they are regular files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <streambuf>
#include <string>

#include "io/file_handle.h"

namespace tort {

/// An input file open for reading, checked to be a regular file.
class InputFile {
public:
    /// Opens `path` without blocking and checks that it is a regular file (a link to one is
    /// followed). False when it cannot be opened or is something else; Error() says why
    /// ("a FIFO stands at that name", "No such file or directory").
    [[nodiscard]] bool Open(const std::string& path);
    /// The open file as a stdio stream positioned at its start; null when not open.
    [[nodiscard]] std::FILE* Stream() const { return file_.get(); }
    /// File size in bytes when it was opened.
    [[nodiscard]] long long Size() const { return size_; }
    [[nodiscard]] const std::string& Error() const { return error_; }

private:
    FilePtr file_;
    long long size_ = 0;
    std::string error_;
};

/// Stream buffer reading an InputFile, for the text readers that take a std::istream.
class InputFileBuffer : public std::streambuf {
public:
    explicit InputFileBuffer(std::FILE* file) : file_(file) {}

protected:
    int_type underflow() override;

private:
    std::FILE* file_;
    char buffer_[1 << 16];
};

/// Reads the whole regular file `path` into `bytes`; false (with `error` set) when it cannot be
/// opened, is not a regular file, is larger than `maxBytes` or cannot be read.
[[nodiscard]] bool ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                   std::string& bytes, std::string& error);

}  // namespace tort
