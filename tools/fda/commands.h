// The fda command line: a table of the commands info, convert, mhd, slice, synth and points
// (one file each in this folder) and the entry that runs one of them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tort {

/// Exit values of fda.
inline constexpr int kFdaOk = 0;
inline constexpr int kFdaFailed = 1;  ///< a file could not be read, converted or written
inline constexpr int kFdaUsage = 2;   ///< the command line is wrong

/// Runs one fda command; `args` are the words after the program name. Results and help go
/// to `out`; a failure prints one line "fda: FILE: what is wrong" to `err`. Output files
/// appear complete or not at all.
[[nodiscard]] int RunFda(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err);

}  // namespace tort
