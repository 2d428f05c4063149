// Output names of a run compared with its inputs and with each other, and their folders
// checked, before anything is written.
#pragma once

#include <string>

#include "io/parameter_file.h"

namespace tort {

/// The "ERROR FILE:" line for the first output of `settings` (Export, OUTPREV, OUT) that is the
/// same file as an input (the parameter file at `parameterPath`, IN, IN2) or as another output,
/// per-point files included; empty when every output has a file of its own. Looks at the file
/// system only; nothing is created or removed.
[[nodiscard]] std::string FindOutputClash(const RunSettings& settings,
                                          const std::string& parameterPath);

/// "cannot write in 'FOLDER': it is a folder of devices or of the system's entries, not of
/// files" when outputs may not go to `folder` (see SystemFolderKind); empty otherwise. The
/// line of the points and faces commands; a run's outputs there are refused one by one.
[[nodiscard]] std::string SystemFolderLine(const std::string& folder);

}  // namespace tort
