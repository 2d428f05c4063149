// The face-to-face command: `tortuosity faces IN --axis x|y|z|all ...`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/faces_arguments.h"

namespace tort {

/// Runs the command with the arguments after "faces". Help on `out` (0); a usage problem
/// and the usage text on `errors` (2); a refused input, an existing output without --force or
/// an output that cannot be written: one line on `errors` (1), with no output file left
/// behind; success: the text summary on `out` (0), with --axis all the table of the axes
/// and PREFIX_summary.csv beside the files of each axis.
[[nodiscard]] int RunFacesCommand(const std::string& program, const std::vector<std::string>& args,
                                  std::ostream& out, std::ostream& errors);

}  // namespace tort
