// Output files written under temporary names in their target's folder and moved into place
// only once complete, so that a failure never leaves a half-written file behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/output_file.h"

namespace tort {

/// Whether an existing file may be replaced.
enum class Overwrite { Refuse, Replace };

/// A set of output files staged together (a MetaImage header and its data file, or one file).
/// Every staged file is a temporary file created exclusively beside its target (see
/// TemporaryFile); the destructor, or an interrupt, removes those not put in place.
class StagedOutputs {
public:
    StagedOutputs() = default;
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;
    ~StagedOutputs();

    /// Creates an empty temporary file for `target` and gives its path in `tempPath`, for the
    /// writer to fill. False with `error` set when the target's folder cannot hold it.
    [[nodiscard]] bool Add(const std::string& target, std::string& tempPath, std::string& error);

    /// Syncs the staged files and moves them onto their targets in the order they were added.
    /// With Overwrite::Refuse an existing target is never replaced; anything but a regular file
    /// at a target is never replaced. On failure the targets already moved in this call are
    /// removed again and `error` names the target that failed.
    [[nodiscard]] bool Commit(Overwrite overwrite, std::string& error);

private:
    struct Entry {
        std::string target;
        std::unique_ptr<TemporaryFile> temp;
    };
    std::vector<Entry> entries_;
};

/// False with `error` set when `target` exists and `overwrite` is Refuse ("... exists; add
/// --force to replace it"), or when something other than a regular file stands there.
[[nodiscard]] bool CheckTargetFree(const std::string& target, Overwrite overwrite,
                                   std::string& error);

}  // namespace tort
