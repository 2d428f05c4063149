// Folders of 2D TIFF slices: every .tif or .tiff file of a folder is one slice, taken in
// natural name order (slice2 before slice10); all slices have one size and one sample type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/formats/format.h"

namespace tort {

/// Natural name order: runs of digits compare by their value, other characters one by one;
/// names equal in that order fall back to plain byte order.
[[nodiscard]] bool NaturalLess(std::string_view a, std::string_view b);

/// The slice files of `folder` into `names`, in natural name order: every entry named *.tif
/// or *.tiff, case ignored, hidden names (leading '.') left out. False with `error` naming
/// the first such entry that is not a regular file or a link to one (a dangling link, a
/// folder, a FIFO, a device), or when the folder cannot be listed: a slice is never skipped.
[[nodiscard]] bool SliceFiles(const std::string& folder, std::vector<std::string>& names,
                              std::string& error);

/// Reads the slices of `folder` as a volume of depth N (N = 1 gives a 2D image). The voxel
/// size is the first slice's. Refuses a folder without slices, an entry named like a slice
/// that is no file (see SliceFiles), a slice of several pages and slices that differ in size
/// or sample type, naming the slice.
[[nodiscard]] bool ReadSliceFolder(const std::string& folder, Volume& out, SourceDetails& details,
                                   std::string& error);

}  // namespace tort
