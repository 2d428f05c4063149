// The run driver: from the parameter file next to the executable to the last output.
#pragma once

#include <ostream>
#include <string>

namespace tort {

/// Path of the parameter file for an executable started as `argv0`: its directory (text
/// before the last '/' or '\'), the executable's name without its last extension, and
/// "PAR.xml". With no directory part, the directory of `runningExecutable` is used, or the
/// current directory when that is empty.
[[nodiscard]] std::string ParameterFilePath(const std::string& argv0,
                                            const std::string& runningExecutable);

/// Path of the running executable as the system reports it; empty when unknown.
[[nodiscard]] std::string RunningExecutablePath();

/// Runs the tool for an executable started as `argv0`. Returns the exit value: -1 when the
/// parameter file is missing (nothing printed or written), 0 otherwise.
[[nodiscard]] int RunTortuosity(const std::string& argv0, std::ostream& console);

}  // namespace tort
