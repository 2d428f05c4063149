// fda convert: an image from one format to another, with checked sample conversion.
#include <optional>
#include <ostream>
#include <string>

#include "io/text_format.h"
#include "io/volume.h"
#include "tools/fda/command.h"
#include "tools/fda/command_files.h"

namespace tort {
namespace {

constexpr std::string_view kConvertHelp =
    R"(Usage: fda convert IN OUT [--as TYPE] [--force] [--size WxHxZ --type TYPE] [--endian E]

Converts an image between the formats named by the extensions of IN and OUT:
  .fda         raster file of the tortuosity tool: u8, i32, f32 or f64 samples, little-endian
  .tif .tiff   TIFF image or multi-page stack (one page per slice; a single page is a 2D
               image): 8 and 16-bit unsigned, 32-bit signed, 32 and 64-bit floating point;
               any compression libtiff reads; written uncompressed
  .npy         NumPy array in C order, shape (H, W) or (Z, H, W)
  .mha         MetaImage, header and samples in one file
  .mhd         MetaImage header; its samples go to the .raw file of the same name
  .raw         bare samples described by --size, --type and --endian
An input with another extension is recognised from its content.

Options:
  --as TYPE    convert the samples to u8, u16, i32, f32 or f64. Every value is checked: a
               value that TYPE cannot hold exactly (out of range, fractional, not a number)
               stops the conversion; nothing is wrapped or rounded
  --force      replace OUT if it exists
  --size, --type, --endian   describe a raw input; --endian also sets a raw output's order

The tortuosity tool reads u8 and i32 raster files. Writing 16-bit or floating-point samples
to a raster file is refused unless --as names the type: --as u8 or --as i32 for an input of
the tool, --as f32 or --as f64 to keep floating-point samples (like the tool's maps).
)";

std::string RawReadBackHint(const Volume& volume, std::endian order) {
    std::string hint = " (read it back with --size ";
    hint += FormatInt(volume.W());
    hint += 'x';
    hint += FormatInt(volume.H());
    if (!volume.isPlanar) {
        hint += 'x';
        hint += FormatInt(volume.Z());
    }
    hint += " --type ";
    hint += SampleTypeName(volume.Type());
    hint += " --endian ";
    hint += order == std::endian::big ? "big)" : "little)";
    return hint;
}

std::optional<Failure> RunConvert(const CommandSpec& spec, const Args& args, std::ostream& out) {
    const std::string& in = args.positional[0];
    const std::string& target = args.positional[1];
    std::optional<SampleType> as;
    if (const std::string* name = args.Value("--as")) {
        as = ParseSampleType(*name);
        if (!as) {
            return Usage(spec, "--as '" + *name + "' is not u8, u16, i32, f32 or f64");
        }
    }
    const std::optional<FileFormat> outFormat = FormatFromExtension(target);
    if (!outFormat) {
        return UnknownOutputFormat(spec, target);
    }
    std::string error;
    if (std::optional<Failure> f = CheckOutputFree(target, args, {in})) {
        return f;
    }
    Input input;
    if (std::optional<Failure> f =
            LoadInput(spec, in, args, *outFormat == FileFormat::Raw, input)) {
        return f;
    }
    Volume& volume = input.volume;
    const SampleType read = volume.Type();
    if (*outFormat == FileFormat::Raster && !as && read != SampleType::U8 &&
        read != SampleType::I32) {
        return FileFailure(
            in, "holds " + std::string(SampleTypeName(read)) + " samples (" +
                    std::string(SampleTypeWords(read)) +
                    "), which the tortuosity tool cannot read; add --as u8 or --as i32 to "
                    "convert them (values are checked, never wrapped)" +
                    (IsFloatingPoint(read)
                         ? ", or --as " + std::string(SampleTypeName(read)) + " to keep them"
                         : std::string()));
    }
    if (*outFormat == FileFormat::Raster && as == SampleType::U16) {
        return Usage(spec, "a raster file cannot hold u16 samples; use --as u8 or --as i32");
    }
    if (as && !ConvertSamples(volume, *as, error)) {
        return FileFailure(in, error);
    }
    RawLayout layout;
    (void)ParseRawLayout(spec, args, layout);  // already validated by LoadInput
    std::string dataTarget;
    if (std::optional<Failure> f =
            WriteOutput(spec, volume, target, layout.order, OverwriteOf(args),
                        InputFiles(in, input), dataTarget)) {
        return f;
    }
    out << WrittenLine(target, volume, dataTarget);
    if (as && *as != read) {
        out << " (converted from " << SampleTypeName(read) << ")";
    }
    if (*outFormat == FileFormat::Raw) {
        out << RawReadBackHint(volume, layout.order);
    }
    out << "\n";
    return std::nullopt;
}

}  // namespace

const Command& ConvertCommand() {
    static const Command command{{"convert", kConvertHelp, 2, "IN OUT", {"--as"}, true},
                                 RunConvert};
    return command;
}

}  // namespace tort
