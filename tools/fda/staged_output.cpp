#include "tools/fda/staged_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tools/fda/formats/stored_samples.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

// Moves `from` onto `to`. Refusing to replace uses the kernel's no-replace rename, so even a
// file created by someone else in the meantime survives; file systems without it fall back to
// a check followed by a rename.
bool MoveInto(const std::string& from, const std::string& to, Overwrite overwrite) {
    if (overwrite == Overwrite::Replace) {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    std::error_code ec;
    if (fs::exists(to, ec)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

StagedOutputs::~StagedOutputs() {
    for (const Entry& e : entries_) {
        std::error_code ec;
        fs::remove_all(e.folder, ec);
    }
}

bool StagedOutputs::Add(const std::string& target, std::string& tempPath, std::string& error) {
    fs::path parent = fs::path(target).parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    std::string pattern = (parent / ".fda-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot write in folder '" + parent.string() + "': " + SystemErrorText();
        return false;
    }
    Entry e;
    e.target = target;
    e.folder = pattern;
    e.temp = (fs::path(pattern) / fs::path(target).filename()).string();
    tempPath = e.temp;
    entries_.push_back(std::move(e));
    return true;
}

bool StagedOutputs::Commit(Overwrite overwrite, std::string& error) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!MoveInto(entries_[i].temp, entries_[i].target, overwrite)) {
            error = errno == EEXIST
                        ? entries_[i].target + ": the file exists; add --force to replace it"
                        : entries_[i].target + ": cannot be written: " + SystemErrorText();
            for (std::size_t j = 0; j < i; ++j) {
                std::error_code ec;
                fs::remove(entries_[j].target, ec);
            }
            return false;
        }
    }
    return true;
}

bool CheckTargetFree(const std::string& target, Overwrite overwrite, std::string& error) {
    std::error_code ec;
    if (overwrite == Overwrite::Refuse && fs::exists(target, ec)) {
        error = target + ": the file exists; add --force to replace it";
        return false;
    }
    if (fs::is_directory(target, ec)) {
        error = target + ": is a folder";
        return false;
    }
    return true;
}

}  // namespace tort
