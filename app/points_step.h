// The starting-point step: the table of starting points, read from a point file of
// "X;Y;Z" lines or taken from the particles of a second raster.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "app/run_state.h"

namespace tort {

/// Prints "Trying to open file {0}" with `FileName` and counts the lines of that text file
/// into `lineNb`: lines end with CR LF, LF or CR, a last line without an end counts, an empty
/// file has 0 lines, and a UTF-8 byte-order mark at the start is skipped. False when the
/// file cannot be opened or read, is not a regular file (it is opened without blocking), or
/// holds a line longer than 4096 bytes (`lineNb` is then unspecified).
[[nodiscard]] bool GetLinesNumber(int& lineNb, const std::string& FileName, std::ostream& console);

/// Reads the "X;Y;Z" lines of a point file open as `in` into state.points, expecting
/// `lineNb` lines; coordinates are those of the input raster and are shifted into the phase
/// volume. On a bad line or a line count other than `lineNb` prints one "ERROR ..." line,
/// releases the points and returns Stop. Allocation failures propagate as std::bad_alloc.
[[nodiscard]] StepResult ReadPointLines(std::istream& in, int lineNb, RunState& state,
                                        std::ostream& console);

/// Prints "Starting points" and fills state.points (and state.pointCount, its N) with linear
/// indices into the phase volume: from the point file state.settings.IN2 in line order when
/// state.settings.img is false; otherwise from the particles of the second raster IN2, one
/// point per nonzero voxel or, with `center`, one per particle at its rounded centre of mass,
/// moved with `proj` to the nearest phase voxel when it lies outside the phase, in increasing
/// linear order. On a refused input prints one "ERROR ..." line, releases what it created
/// and returns Stop. An allocation failure while reading a file is reported as a read
/// problem; one after reading propagates as std::bad_alloc.
[[nodiscard]] StepResult StartingPointsStep(RunState& state, std::ostream& console);

}  // namespace tort
