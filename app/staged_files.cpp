#include "app/staged_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tort {
namespace {

namespace fs = std::filesystem;

// Moves `from` onto `to`. Without replacing, the kernel's no-replace rename keeps a file
// created by someone else in the meantime; file systems without it get a check and a rename.
bool MoveInto(const std::string& from, const std::string& to, Replace replace) {
    if (replace == Replace::Yes) {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

StagedFiles::~StagedFiles() {
    for (const Entry& e : entries_) {
        std::error_code ec;
        fs::remove_all(e.folder, ec);
    }
}

bool StagedFiles::Add(const std::string& target, std::string& tempPath, std::string& error) {
    fs::path parent = fs::path(target).parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    std::string pattern = (parent / ".tortuosity-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot write in the folder '" + parent.string() + "': " + std::strerror(errno);
        return false;
    }
    Entry e;
    e.target = target;
    e.folder = pattern;
    e.temp = (fs::path(pattern) / "output").string();
    tempPath = e.temp;
    entries_.push_back(std::move(e));
    return true;
}

bool StagedFiles::Commit(Replace replace, std::string& error) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!MoveInto(entries_[i].temp, entries_[i].target, replace)) {
            error = errno == EEXIST
                        ? "'" + entries_[i].target + "' exists; add --force to replace it"
                        : "cannot write '" + entries_[i].target + "': " + std::strerror(errno);
            for (std::size_t j = 0; j < i; ++j) {
                std::error_code ec;
                fs::remove(entries_[j].target, ec);
            }
            return false;
        }
    }
    return true;
}

bool CheckTarget(const std::string& target, Replace replace, std::string& error) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (!fs::exists(status)) {
        return true;
    }
    if (!fs::is_regular_file(status)) {
        error = "cannot write '" + target + "': something other than a regular file stands there";
        return false;
    }
    if (replace == Replace::No) {
        error = "'" + target + "' exists; add --force to replace it";
        return false;
    }
    return true;
}

bool WriteNewTextFile(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace tort
