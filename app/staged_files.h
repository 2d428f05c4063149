// Output files written completely or not at all: each is written under a temporary name in a
// private folder beside its target and moved into place only once every file of the set is
// complete.
#pragma once

#include <string>
#include <vector>

namespace tort {

/// Whether an existing target may be replaced.
enum class Replace { No, Yes };

/// A set of output files staged together. The destructor removes the private folders with
/// whatever is left in them, so that a failure leaves no partial file under any name.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles();

    /// Reserves a temporary path for `target` in `tempPath` (nothing is created there). False
    /// with `error` set when the target's folder cannot hold the private folder.
    [[nodiscard]] bool Add(const std::string& target, std::string& tempPath, std::string& error);

    /// Moves the staged files onto their targets in the order they were added. With
    /// Replace::No an existing target is never replaced, even one created meanwhile. On
    /// failure the files already moved by this call are removed and `error` names the target
    /// that failed.
    [[nodiscard]] bool Commit(Replace replace, std::string& error);

private:
    struct Entry {
        std::string target;
        std::string folder;
        std::string temp;
    };
    std::vector<Entry> entries_;
};

/// False with `error` set when `target` exists and `replace` is Replace::No, or when it is
/// anything but a regular file (a folder, a device, ...).
[[nodiscard]] bool CheckTarget(const std::string& target, Replace replace, std::string& error);

/// Writes `text` to the new file `path`; false with `error` set when it cannot be written
/// completely.
[[nodiscard]] bool WriteNewTextFile(const std::string& path, const std::string& text,
                                    std::string& error);

}  // namespace tort
