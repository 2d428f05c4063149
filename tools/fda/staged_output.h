// Output files written under temporary names in their target's folder and moved into place
// only once complete, so that a failure never leaves a half-written file behind.
#pragma once

#include <string>
#include <vector>

namespace tort {

/// Whether an existing file may be replaced.
enum class Overwrite { Refuse, Replace };

/// A set of output files staged together (a MetaImage header and its data file, or one file).
/// Every staged file lives in a private folder created beside its target; the destructor
/// removes those folders with whatever is left in them.
class StagedOutputs {
public:
    StagedOutputs() = default;
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;
    ~StagedOutputs();

    /// Reserves a temporary path for `target` in `tempPath` (nothing is created there yet).
    /// False with `error` set when the target's folder cannot hold the staging folder.
    [[nodiscard]] bool Add(const std::string& target, std::string& tempPath, std::string& error);

    /// Moves the staged files onto their targets in the order they were added. With
    /// Overwrite::Refuse an existing target is never replaced. On failure the targets already
    /// moved in this call are removed again and `error` names the target that failed.
    [[nodiscard]] bool Commit(Overwrite overwrite, std::string& error);

private:
    struct Entry {
        std::string target;
        std::string folder;
        std::string temp;
    };
    std::vector<Entry> entries_;
};

/// False with `error` set ("... exists; add --force to replace it") when `target` exists and
/// `overwrite` is Refuse.
[[nodiscard]] bool CheckTargetFree(const std::string& target, Overwrite overwrite,
                                   std::string& error);

}  // namespace tort
