// Running a built executable as a separate process from a test.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace tort::testing {

struct ToolRun {
    int exitValue = -1000;  ///< the process exit status; -1000 when it did not exit normally
    std::string console;    ///< what it printed on standard output
};

/// Copies `executable` to `dir`/`name` (replacing a previous copy) and runs the copy with
/// `dir` as working directory. `environment` holds "NAME='value'" assignments for the run,
/// separated by blanks; empty for the test's own environment. `arguments` are shell words
/// passed to the program.
inline ToolRun RunToolCopy(const std::string& executable, const std::filesystem::path& dir,
                           const std::string& name, const std::string& environment = "",
                           const std::string& arguments = "") {
    const std::string exe = (dir / name).string();
    std::filesystem::copy_file(executable, exe, std::filesystem::copy_options::overwrite_existing);
    const std::string consoleFile = (dir / "console.txt").string();
    const std::string command = "cd '" + dir.string() + "' && " + environment + " '" + exe + "' " +
                                arguments + " > '" + consoleFile + "'";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exitValue = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    run.console = ReadBytes(consoleFile);
    std::filesystem::remove(consoleFile);
    return run;
}

}  // namespace tort::testing
