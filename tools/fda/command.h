// What every fda command is made of: its description on the command line, the parsed
// arguments, the failure it reports, and the option parsing the commands share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/formats/format.h"
#include "io/number_text.h"
#include "tools/fda/commands.h"
#include "tools/fda/staged_output.h"

namespace tort {

/// A command's name, help text, positional arguments, the options that take a value and the
/// options that stand alone (`flags`, besides --force and --help); `acceptsRaw` adds --size,
/// --type and --endian for a raw input.
struct CommandSpec {
    std::string_view name;
    std::string_view help;
    std::size_t positionals;
    std::string_view positionalNames;
    std::set<std::string, std::less<>> valueOptions;
    bool acceptsRaw;
    std::set<std::string, std::less<>> flags{};
};

/// The words of a command line sorted out by ParseArgs.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> flags;
    bool force = false;
    bool help = false;

    [[nodiscard]] const std::string* Value(std::string_view name) const {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
    [[nodiscard]] bool Flag(std::string_view name) const { return flags.count(name) != 0; }
};

/// A failure to report: its one line and the exit value.
struct Failure {
    std::string line;
    int exitValue = kFdaFailed;
};

/// A wrong command line: "fda COMMAND: what (see fda COMMAND --help)".
[[nodiscard]] Failure Usage(const CommandSpec& spec, const std::string& what);

/// A file that cannot be read, converted or written; `message` starts with the file name.
[[nodiscard]] Failure Fail(const std::string& message);

/// Fail with "FILE: what".
[[nodiscard]] Failure FileFailure(const std::string& file, const std::string& what);

/// Runs a command on its parsed arguments, writing results to `out`; nothing on success.
using CommandFunction = std::optional<Failure> (*)(const CommandSpec&, const Args&, std::ostream&);

struct Command {
    CommandSpec spec;
    CommandFunction run;
};

/// The commands, one file each.
[[nodiscard]] const Command& InfoCommand();
[[nodiscard]] const Command& ConvertCommand();
[[nodiscard]] const Command& MhdCommand();
[[nodiscard]] const Command& SliceCommand();
[[nodiscard]] const Command& SynthCommand();
[[nodiscard]] const Command& PointsCommand();

/// Sorts `words` (the command name first) into `args`. Stops at --help or -h with args.help
/// set. A usage failure for an unknown option, an option without its value or a wrong number
/// of positional arguments.
[[nodiscard]] std::optional<Failure> ParseArgs(const std::vector<std::string>& words,
                                               const CommandSpec& spec, Args& args);

/// --size, --type and --endian into `layout`; a usage failure for a bad value.
[[nodiscard]] std::optional<Failure> ParseRawLayout(const CommandSpec& spec, const Args& args,
                                                    RawLayout& layout);

/// --seed into `seed` when given; a usage failure when it is no non-negative integer.
[[nodiscard]] std::optional<Failure> ParseSeed(const CommandSpec& spec, const Args& args,
                                               std::uint64_t& seed);

/// Replace with --force, refuse otherwise.
[[nodiscard]] Overwrite OverwriteOf(const Args& args);

/// `value` with `digits` decimals, "%.*f".
[[nodiscard]] std::string Fixed(double value, int digits);

}  // namespace tort
