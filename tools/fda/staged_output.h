// Output files written under temporary names in their target's folder and moved into place
// only once complete, so that a failure never leaves a half-written file behind.
#pragma once

#include <string>

#include "io/output_file.h"

namespace tort {

/// Whether an existing file may be replaced.
enum class Overwrite { Refuse, Replace };

/// A set of output files staged together (a MetaImage header and its data file, or one file)
/// for writers that open them by name: an OutputFileSet whose failures read as fda's messages.
/// The destructor, or an interrupt, removes the temporary files not put in place.
class StagedOutputs {
public:
    /// With Overwrite::Refuse an existing target is never replaced; anything but a regular file
    /// at a target is never replaced.
    explicit StagedOutputs(Overwrite overwrite);

    /// Creates an empty temporary file for `target` and gives its path in `tempPath`, for the
    /// writer to fill. False with `error` set when the target's folder cannot hold it (or the
    /// name was taken since it was checked).
    [[nodiscard]] bool Add(const std::string& target, std::string& tempPath, std::string& error);

    /// Syncs the staged files and moves them onto their targets in the order they were added
    /// (see OutputFileSet::Commit). On failure the targets already moved in this call are
    /// removed again and `error` names the target that failed.
    [[nodiscard]] bool Commit(std::string& error);

private:
    ExistingFile existing_;
    OutputFileSet files_;
};

/// False with `error` set when `target` exists and `overwrite` is Refuse ("... exists; add
/// --force to replace it"), or when something other than a regular file stands there.
[[nodiscard]] bool CheckTargetFree(const std::string& target, Overwrite overwrite,
                                   std::string& error);

}  // namespace tort
