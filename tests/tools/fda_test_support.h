// Helpers of the fda tests: running a command in-process and listing a folder.
#pragma once

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fda/commands.h"

namespace tort::testing {

struct FdaResult {
    int exitValue = 0;
    std::string out;
    std::string err;
};

/// Runs `fda args...` in-process.
inline FdaResult RunFdaCommand(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    FdaResult result;
    result.exitValue = RunFda(args, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

/// Names of the entries of `dir`, hidden ones included.
inline std::set<std::string> FolderEntries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace tort::testing
