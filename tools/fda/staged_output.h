// Output files written under temporary names in their target's folder and moved into place
// only once complete, so that a failure never leaves a half-written file behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
    /// at a target is never replaced, and neither is any of the command's `inputs` (every file
    /// it read), whatever name or link reaches it.
    StagedOutputs(Overwrite overwrite, std::vector<std::string> inputs);

    /// Creates an empty temporary file for `target` and gives its path in `tempPath`, for the
    /// writer to fill. False with `error` set when `target` is one of the inputs (InputClash's
    /// words), or when the target's folder cannot hold it (or the name was taken since it was
    /// checked).
    [[nodiscard]] bool Add(const std::string& target, std::string& tempPath, std::string& error);

    /// Syncs the staged files and moves them onto their targets in the order they were added
    /// (see OutputFileSet::Commit): every target is checked before the first is touched, and
    /// on failure the targets already moved get back what stood there. `error` then names the
    /// target that failed.
    [[nodiscard]] bool Commit(std::string& error);

private:
    ExistingFile existing_;
    std::vector<std::string> inputs_;
    OutputFileSet files_;
};

/// Why `target` may not be written when it is one of `inputs` (the same file by any name or
/// link): "would replace the input IN; ...", for the caller to put after the target's name.
/// Nothing when it is none of them.
[[nodiscard]] std::optional<std::string> InputClash(const std::string& target,
                                                    const std::vector<std::string>& inputs);

/// False with `error` set when `target` exists and `overwrite` is Refuse ("... exists; add
/// --force to replace it"), or when something other than a regular file stands there.
[[nodiscard]] bool CheckTargetFree(const std::string& target, Overwrite overwrite,
                                   std::string& error);

}  // namespace tort
