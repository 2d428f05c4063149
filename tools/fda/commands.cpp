#include "tools/fda/commands.h"

#include <array>
#include <new>
#include <optional>
#include <string_view>

#include "io/text_format.h"
#include "tools/fda/command.h"

namespace tort {
namespace {

constexpr std::string_view kMainHelp =
    R"(fda: companion of the tortuosity tool for preparing its inputs and looking at its results.

Usage: fda COMMAND ARGUMENTS [OPTIONS]
       fda --version

Commands:
  info FILE               type, dimensions and values of an image file
  convert IN OUT          convert between raster files (.fda), TIFF, NumPy, MetaImage, raw
  mhd FILE                MetaImage header that lets 3D viewers open a raster file in place
  slice FILE OUT.png      picture of one slice
  synth OUT --size WxHxZ  synthetic porous volume of overlapping spheres
  points IN OUT           starting points on the phase of an input raster (a point file)

Formats follow the file extension: .fda (raster file), .tif or .tiff, .npy, .mha or .mhd,
.raw (with --size, --type and --endian). Output files are written completely or not at all,
and an existing file is replaced only with --force.
"fda COMMAND --help" describes a command.
Exit value: 0 success, 1 a file could not be read, converted or written, 2 wrong command line.
)";

constexpr std::string_view kRawHelp =
    R"(Raw files (.raw) hold nothing but the samples, x fastest, then y, then z:
  --size WxHxZ   dimensions (WxH for a 2D image)
  --type TYPE    sample type: u8, u16, i32, f32 or f64
  --endian E     byte order: little (default) or big
)";

// The command table, in the order of the main help.
const std::array<const Command*, 6>& Commands() {
    static const std::array<const Command*, 6> commands = {
        &InfoCommand(),  &ConvertCommand(), &MhdCommand(),
        &SliceCommand(), &SynthCommand(),   &PointsCommand(),
    };
    return commands;
}

}  // namespace

int RunFda(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kMainHelp;
        return kFdaUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        out << kMainHelp;
        return kFdaOk;
    }
    if (args[0] == "--version") {
        out << "fda " << TORT_VERSION << "\n";
        return kFdaOk;
    }
    for (const Command* entry : Commands()) {
        const Command& command = *entry;
        if (args[0] != command.spec.name) {
            continue;
        }
        Args parsed;
        std::optional<Failure> failure = ParseArgs(args, command.spec, parsed);
        if (parsed.help) {
            out << command.spec.help;
            if (command.spec.acceptsRaw) {
                out << "\n" << kRawHelp;
            }
            return kFdaOk;
        }
        if (!failure) {
            try {
                failure = command.run(command.spec, parsed, out);
            } catch (const std::bad_alloc&) {
                failure = FileFailure(parsed.positional.front(), "not enough memory");
            }
        }
        if (failure) {
            err << SingleLine(failure->line) << "\n";
            return failure->exitValue;
        }
        return kFdaOk;
    }
    err << "fda: unknown command '" << SingleLine(args[0]) << "' (see fda --help)\n";
    return kFdaUsage;
}

}  // namespace tort
