/*
 * Implements the fda command line. RunFda matches the first word against a fixed table of
 * commands. It parses the remaining words into positional arguments and option values, following
 * that command's spec, then calls the command's run function. Each run function checks its options
 * and whether the output may be written, loads the input through LoadInput, works on the volume,
 * writes the result through staged outputs and prints one summary line on `out`. Errors come back
 * as a Failure that holds one line and an exit value. A run function sets `failure` and returns
 * that value in the same step, and RunFda prints the line on `err`.
 */
#include "tools/fda_commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string_view>

#include "io/text_format.h"
#include "tools/fda_formats.h"
#include "tools/fda_points.h"
#include "tools/fda_slice.h"
#include "tools/fda_staged_output.h"
#include "tools/fda_stored_samples.h"
#include "tools/fda_volume.h"
#include "tools/synthetic_volume.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

// Printed on `out` for "--help", "-h" or "help" as the first word, and on `err` when no word is
// given at all.
constexpr std::string_view kMainHelp =
    R"(fda: companion of the tortuosity tool for preparing its inputs and looking at its results.

Usage: fda COMMAND ARGUMENTS [OPTIONS]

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

// Appended after a command's own help only when that command's spec has acceptsRaw set.
constexpr std::string_view kRawHelp =
    R"(Raw files (.raw) hold nothing but the samples, x fastest, then y, then z:
  --size WxHxZ   dimensions (WxH for a 2D image)
  --type TYPE    sample type: u8, u16, i32, f32 or f64
  --endian E     byte order: little (default) or big
)";

constexpr std::string_view kInfoHelp =
    R"(Usage: fda info FILE [--size WxHxZ --type TYPE --endian E]

Prints the format (with the type code of a raster file), the sample type, 2D or 3D, the
dimensions, the file size against what the header announces, the minimum and maximum, the
number of distinct values (listed with their voxel counts when there are at most 16) and, for
an input of the tortuosity tool, its phase: the nonzero voxels when there are 2 distinct
values, the values other than 0 and 255 when there are 3 or 4 (mask inputs).
)";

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

constexpr std::string_view kMhdHelp =
    R"(Usage: fda mhd FILE [--force]

Writes a MetaImage header beside the raster file FILE, named like it with the extension .mhd.
The header's ElementDataFile is FILE and its HeaderSize skips the raster header (12 bytes in
2D, 16 in 3D), so that 3D viewers open the raster where it is, without a copy. Works for u8,
i32, f32 and f64 rasters; colour rasters cannot be described this way.
)";

constexpr std::string_view kSliceHelp =
    R"(Usage: fda slice FILE OUT.png [--axis x|y|z] [--plane K] [--min V] [--max V] [--force]

Draws one plane of FILE (any format fda reads) as a PNG picture:
  --axis z     the plane z = K: W x H pixels, x to the right, y down (the default)
  --axis y     the plane y = K: W x Z pixels, x to the right, z down
  --axis x     the plane x = K: H x Z pixels, y to the right, z down
  --plane K    index of the plane, from 0 (default: the middle plane)
u8 samples are drawn as grey levels unchanged (0 black, 255 white). Every other sample type
(integer maps, tortuosity and distance maps) is drawn with the viridis colour map, from dark
violet at the smallest value to yellow at the largest; zero and not-a-number samples (no
value) are drawn in neutral grey. The value range is printed; --min and --max fix it, for
instance to compare slices.
)";

constexpr std::string_view kSynthHelp =
    R"(Usage: fda synth OUT --size WxHxZ [--porosity P] [--radius R] [--seed S] [--force]

Writes a synthetic porous medium: a Boolean model of overlapping spheres (discs when Z is 1
or the size is given as WxH). Voxels covered by a sphere are solid (0), the others are pore
(255), the phase that a tortuosity run measures. The same options give the same bytes on
every machine.
  --porosity P  expected pore fraction, 0 < P <= 1 (default 0.4)
  --radius R    sphere radius in voxels, > 0 (default 4)
  --seed S      seed of the generator, a non-negative integer (default 1)
OUT may have any extension fda writes; a .fda output of depth 1 is a 2D raster.
)";

// Each help text is printed verbatim by RunFda for "fda COMMAND --help"; they end with a newline
// so nothing is added after them.
constexpr std::string_view kPointsHelp =
    R"(Usage: fda points IN OUT --count N [--seed S] [--force]
       fda points IN OUT --grid STEP [--force]

Writes a point file for the IN2 parameter of the tortuosity tool: one line "X;Y;Z" per point,
ended by CR LF, in the coordinates of the input raster IN (from 0; Z is 0 for a 2D image).
Every point lies on the phase of IN as the tortuosity tool finds it:
  2 distinct values        the phase is the nonzero voxels
  3 or 4 distinct values   a mask input: the phase is the voxels whose value is neither 0
                           nor 255 (255 marks the rest of the mask, 0 lies outside it)
IN must hold u8 or i32 samples; like the tool, fda points keeps the low 8 bits of i32 ones.
  --count N    N different phase voxels drawn at random; the same --seed (default 1) gives
               the same points on every machine
  --grid STEP  the phase voxels of a regular grid of spacing STEP that starts at STEP/2 on
               every axis (in the middle of an axis shorter than that)
Points are listed in scan order: x fastest, then y, then z.
)";

// Everything ParseArgs and RunFda need to know about one command; the run function itself sits
// beside it in Command.
struct CommandSpec {
    std::string_view name;
    std::string_view help;
    // Exact number of positional words ParseArgs requires, counted after all options are removed.
    std::size_t positionals;
    // Used only inside the usage message, e.g. "expects IN OUT".
    std::string_view positionalNames;
    // Options that take a value. Flags other than --force and --help are not supported, so every
    // listed option consumes a value.
    std::set<std::string, std::less<>> valueOptions;
    // When set, ParseArgs also accepts --size, --type and --endian, and the help output gains the
    // raw-file section.
    bool acceptsRaw;
};

// Result of ParseArgs: the words that are not options, in order, plus each value option keyed by
// its full name with dashes, e.g. "--plane".
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    bool force = false;
    bool help = false;

    // Returns a pointer into `values`, or null when the option was never given; the pointer is
    // valid while this Args is unchanged.
    [[nodiscard]] const std::string* Value(std::string_view name) const {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

// A failure to report: its one line and the exit value.
struct Failure {
    std::string line;
    // Defaults to kFdaFailed so a Failure made from a line alone counts as a file failure; Usage
    // overrides it with kFdaUsage.
    int exitValue = kFdaFailed;
};

// A wrong command line: "fda COMMAND: what (see fda COMMAND --help)".
Failure Usage(const CommandSpec& spec, const std::string& what) {
    // For spec "slice" and what "--min must be smaller than --max" the line is "fda slice: --min
    // must be smaller than --max (see fda slice --help)".
    return {"fda " + std::string(spec.name) + ": " + what + " (see fda " + std::string(spec.name) +
                " --help)",
            kFdaUsage};
}

// A file that cannot be read, converted or written; `message` starts with the file name.
Failure Fail(const std::string& message) { return {"fda: " + message, kFdaFailed}; }

// FileFailure("a.fda", "no such file") reports "fda: a.fda: no such file" with exit value
// kFdaFailed.
Failure FileFailure(const std::string& file, const std::string& what) {
    return Fail(file + ": " + what);
}

// Scans words[1..]; words[0] is the command name RunFda already matched. An unknown option or a
// missing value stops at the first offender, and only after all words are read is the positional
// count checked.
std::optional<Failure> ParseArgs(const std::vector<std::string>& words, const CommandSpec& spec,
                                 Args& args) {
    // A copy, so the raw options can be added for this call without changing the shared spec.
    std::set<std::string, std::less<>> valueOptions = spec.valueOptions;
    if (spec.acceptsRaw) {
        valueOptions.insert({"--size", "--type", "--endian"});
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Returns at once with no failure, so a --help anywhere before the first error always wins
        // and the positional count is not checked.
        if (word == "--help" || word == "-h") {
            args.help = true;
            return std::nullopt;
        }
        // Accepted by every command, including mhd and synth, without being listed in
        // valueOptions.
        if (word == "--force") {
            args.force = true;
            continue;
        }
        // A lone "-" is not an option and ends up as a positional word.
        if (word.size() > 1 && word[0] == '-') {
            // Both "--plane=3" and "--plane 3" are accepted; the name is everything before the
            // first '='.
            const std::size_t eq = word.find('=');
            const std::string name = word.substr(0, eq);
            if (valueOptions.count(name) == 0) {
                return Usage(spec, "unknown option " + name);
            }
            std::string value;
            if (eq != std::string::npos) {
                value = word.substr(eq + 1);
            } else if (i + 1 < words.size()) {
                value = words[++i];
            } else {
                return Usage(spec, name + " needs a value");
            }
            // A repeated option keeps its last value.
            args.values[name] = value;
            continue;
        }
        args.positional.push_back(word);
    }
    if (args.positional.size() != spec.positionals) {
        return Usage(spec, "expects " + std::string(spec.positionalNames));
    }
    return std::nullopt;
}

// std::from_chars must consume the whole text, so "1.5x" and "" are rejected, as is a value out of
// double's range. It does accept a leading '-', "inf" and "nan", so callers check finiteness and
// range themselves.
std::optional<double> ParseDouble(std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// from_chars for an unsigned type accepts no sign at all, so "-1" and "+1" fail, and a value above
// 2^64-1 reports out of range and fails too.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "WxHxZ" or "WxH" (z = 0) with positive sizes.
bool ParseSize(std::string_view text, int& w, int& h, int& z) {
    // Splits on 'x' or 'X': "64x32x8" gives 64, 32, 8 and "64X32" gives w = 64, h = 32, z = 0. w,
    // h and z are assigned only on success.
    std::vector<int> sizes;
    while (true) {
        const std::size_t x = text.find_first_of("xX");
        const std::optional<int> n = ParseInt32(text.substr(0, x));
        // Besides requiring a positive value, any part containing a space, tab, '+' or '-' is
        // refused, whatever ParseInt32 would make of it.
        if (!n || *n <= 0 || text.substr(0, x).find_first_of(" \t+-") != std::string_view::npos) {
            return false;
        }
        sizes.push_back(*n);
        if (x == std::string_view::npos) {
            break;
        }
        text.remove_prefix(x + 1);
    }
    // A single number such as "64" or four parts such as "2x2x2x2" are rejected.
    if (sizes.size() < 2 || sizes.size() > 3) {
        return false;
    }
    w = sizes[0];
    h = sizes[1];
    // z = 0 marks the WxH form; RunSynth treats z <= 1 as planar.
    z = sizes.size() == 3 ? sizes[2] : 0;
    return true;
}

// Sets only the fields whose option was given, leaving RawLayout's defaults for the rest. Whether
// the input really is raw is checked by LoadInput, not here. Errors are reported in the order
// size, type, endian.
std::optional<Failure> ParseRawLayout(const CommandSpec& spec, const Args& args,
                                      RawLayout& layout) {
    if (const std::string* size = args.Value("--size")) {
        if (!ParseSize(*size, layout.w, layout.h, layout.z)) {
            return Usage(spec, "--size '" + *size + "' is not WxHxZ or WxH with positive sizes");
        }
    }
    if (const std::string* type = args.Value("--type")) {
        layout.type = ParseSampleType(*type);
        if (!layout.type) {
            return Usage(spec, "--type '" + *type + "' is not u8, u16, i32, f32 or f64");
        }
    }
    if (const std::string* endian = args.Value("--endian")) {
        if (*endian == "little") {
            layout.order = std::endian::little;
        } else if (*endian == "big") {
            layout.order = std::endian::big;
        } else {
            return Usage(spec, "--endian '" + *endian + "' is not little or big");
        }
    }
    return std::nullopt;
}

// The same choice goes to CheckTargetFree before work starts and to Commit at the end.
Overwrite OverwriteOf(const Args& args) {
    return args.force ? Overwrite::Replace : Overwrite::Refuse;
}

// Fixed(0.25, 4) gives "0.2500"; used for fractions between 0 and 1.
std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// The input's format, from its extension or else from its first bytes; raw options are
// accepted only for a raw input.
std::optional<Failure> LoadInput(const CommandSpec& spec, const std::string& path, const Args& args,
                                 bool rawOutput, Volume& volume, FileFormat& format,
                                 SourceDetails& details) {
    // The raw options are parsed before any file is touched, so a malformed --size is a usage
    // error even when the input does not exist.
    RawLayout layout;
    if (std::optional<Failure> f = ParseRawLayout(spec, args, layout)) {
        return f;
    }
    // The extension wins; content is sniffed only when the extension is unknown and the path
    // exists.
    std::optional<FileFormat> known = FormatFromExtension(path);
    std::error_code ec;
    if (!known && fs::exists(path, ec)) {
        known = SniffFormat(path);
    }
    // Tells a missing file apart from one whose content matched no format.
    if (!known) {
        if (!fs::exists(path, ec)) {
            return FileFailure(path, "no such file");
        }
        return FileFailure(path,
                           "unknown format: not a raster file, TIFF, NumPy array or MetaImage "
                           "(name raw data with the extension .raw)");
    }
    format = *known;
    const bool isRaw = format == FileFormat::Raw;
    if (!isRaw && (args.Value("--size") != nullptr || args.Value("--type") != nullptr)) {
        return Usage(spec, "--size and --type describe a .raw input; " + path + " is not one");
    }
    // --endian is allowed with a non-raw input only when the output is raw, where RunConvert uses
    // it as the output's byte order.
    if (!isRaw && !rawOutput && args.Value("--endian") != nullptr) {
        return Usage(spec, "--endian applies to .raw files only");
    }
    // A zero width means --size was absent, since ParseSize only yields positive sizes.
    if (isRaw && (layout.w == 0 || !layout.type)) {
        return Usage(spec, "the raw input " + path + " needs --size WxHxZ and --type TYPE");
    }
    std::string error;
    if (!ReadVolume(path, format, layout, volume, details, error)) {
        return FileFailure(path, error);
    }
    return std::nullopt;
}

// Writes `volume` to `target` in the format of its extension, staged so that nothing
// half-written is ever left under the target's name.
std::optional<Failure> WriteOutput(const CommandSpec& spec, Volume& volume,
                                   const std::string& target, std::endian rawOrder,
                                   Overwrite overwrite, std::string& dataTarget) {
    // Unlike the input, the output format comes only from the extension, because there is no
    // content to sniff.
    const std::optional<FileFormat> format = FormatFromExtension(target);
    if (!format) {
        return Usage(spec, "cannot tell the format of " + target +
                               " from its extension (.fda, .tif, .tiff, .npy, .mha, .mhd, .raw)");
    }
    // Lowercased so that "OUT.MHD" is also recognised as the split MetaImage form rather than the
    // single-file ".mha".
    std::string extension = fs::path(target).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool isSplitMetaImage = *format == FileFormat::MetaImage && extension == ".mhd";
    dataTarget.clear();
    if (isSplitMetaImage) {
        // "dir/out.mhd" stages its samples as "dir/out.raw"; dataTarget also tells the caller
        // about the second file.
        dataTarget = fs::path(target).replace_extension(".raw").string();
    }
    std::string error;
    // Both targets are checked before anything is staged, so refusing either leaves both
    // untouched. The cast gives the braced list a single element type, since &dataTarget is
    // non-const and &target is const.
    for (const std::string* t : {static_cast<const std::string*>(&dataTarget), &target}) {
        if (!t->empty() && !CheckTargetFree(*t, overwrite, error)) {
            return Fail(error);
        }
    }
    StagedOutputs staged;
    std::string dataTemp;
    std::string temp;
    // When split, the data file is registered first; each Add supplies the temporary path that the
    // writers below fill.
    if ((isSplitMetaImage && !staged.Add(dataTarget, dataTemp, error)) ||
        !staged.Add(target, temp, error)) {
        return FileFailure(target, error);
    }
    bool written = false;
    switch (*format) {
        case FileFormat::Raster:
            written = WriteRasterFile(volume, temp, error);
            break;
        case FileFormat::Tiff:
            written = WriteTiff(volume, temp, error);
            break;
        case FileFormat::Npy:
            written = WriteNpy(volume, temp, error);
            break;
        case FileFormat::MetaImage:
            // The header names the data file by its final file name, not the temporary one, so it
            // still points at the right file once both are committed.
            written = WriteMetaImage(volume, temp, dataTemp,
                                     fs::path(dataTarget).filename().string(), error);
            break;
        case FileFormat::Raw:
            written = WriteRaw(volume, temp, rawOrder, error);
            break;
    }
    if (!written) {
        return FileFailure(target, error);
    }
    // Commit runs only after every writer succeeded; an earlier return leaves the targets as they
    // were.
    if (!staged.Commit(overwrite, error)) {
        return Fail(error);
    }
    return std::nullopt;
}

// Writes `text` to `target` under a temporary name in its folder, then renames it into place.
std::optional<Failure> WriteTextStaged(const std::string& target, const std::string& text,
                                       Overwrite overwrite) {
    std::string error;
    StagedOutputs staged;
    std::string temp;
    if (!staged.Add(target, temp, error)) {
        return FileFailure(target, error);
    }
    // Binary mode keeps the bytes exact, so the CR LF line ends of a point file are not translated
    // on any platform.
    FilePtr file(std::fopen(temp.c_str(), "wb"));
    // A failed open and a short write are both reported with the system's error text.
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
        return FileFailure(target, "cannot be written: " + SystemErrorText());
    }
    // Closing is checked before Commit because buffered data can still fail to reach the disk at
    // close; Commit runs only if the close succeeded.
    if (!CloseWrittenFile(file, error) || !staged.Commit(overwrite, error)) {
        return FileFailure(target, error);
    }
    return std::nullopt;
}

// E.g. "wrote out.mhd and out.raw: 3D <dimensions>, u8 samples"; the dimensions text comes from
// DimensionsText.
std::string WrittenLine(const std::string& target, const Volume& volume,
                        const std::string& dataTarget) {
    std::string line = "wrote " + target;
    if (!dataTarget.empty()) {
        line += " and " + dataTarget;
    }
    line += ": " + std::string(volume.isPlanar ? "2D " : "3D ") + DimensionsText(volume) + ", " +
            std::string(SampleTypeName(volume.Type())) + " samples";
    return line;
}

// Starts with a space because it is appended to WrittenLine. A planar 64x32 f32 volume written
// big-endian gives " (read it back with --size 64x32 --type f32 --endian big)", which matches what
// ParseSize and ParseRawLayout accept.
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

// ---- info

std::string PhaseLine(const Volume& volume, const VolumeStats& stats, std::ostream& out) {
    PhaseCensus census;
    std::string why;
    const bool hasPhase = FindPhase(volume, census, why);
    if (census.hasWrappedValues) {
        out << "note: the tortuosity tool keeps the low 8 bits of i32 samples, so values outside "
               "0..255 change; the phase below is what it sees\n";
    }
    if (!hasPhase) {
        return "phase: not a tortuosity input (" + why + ")";
    }
    // With 300 phase voxels among 1000 this reads "300 of 1000 voxels (fraction 0.300000)".
    const std::string share =
        FormatInt(census.phaseCount) + " of " + FormatInt(stats.count) + " voxels (fraction " +
        Fixed(static_cast<double>(census.phaseCount) / static_cast<double>(stats.count), 6) + ")";
    if (census.isMask) {
        return "phase: values other than 0 and 255 (mask input of " +
               FormatInt(census.intensities) + " values), " + share;
    }
    return "phase: nonzero voxels, " + share;
}

// Unlike the other commands, it may print some lines on `out` and still fail, when a raster's
// header is readable but its samples are not.
int RunInfo(const CommandSpec& spec, const Args& args, std::ostream& out,
            std::optional<Failure>& failure) {
    const std::string& path = args.positional[0];
    Volume volume;
    FileFormat format = FileFormat::Raster;
    SourceDetails details;
    // A raster is recognised by extension or content before the full load, so that its type code
    // can be shown even when the samples cannot be read.
    if (FormatFromExtension(path) == FileFormat::Raster ||
        SniffFormat(path) == FileFormat::Raster) {
        // The header alone is worth showing when the samples cannot be read.
        RasterHeader header;
        SourceDetails headerDetails;
        std::string error;
        // The short report is used only when the header read failed yet recorded a type code;
        // otherwise LoadInput below produces the usual error.
        if (!ReadRasterHeader(path, header, headerDetails, error) && headerDetails.typeCode != 0) {
            out << "file: " << path << "\n";
            out << "format: raster file, type code " << headerDetails.typeCode << "\n";
            failure = FileFailure(path, error);
            return kFdaFailed;
        }
    }
    // The assignment stores LoadInput's failure in `failure`; the extra parentheses mark it as
    // intended inside the condition.
    if ((failure = LoadInput(spec, path, args, false, volume, format, details))) {
        return failure->exitValue;
    }
    out << "file: " << path << "\n";
    out << "format: " << FormatWords(format);
    if (format == FileFormat::Raster) {
        out << ", type code " << details.typeCode;
    }
    if (!details.note.empty()) {
        out << ", " << details.note;
    }
    out << "\n";
    out << "samples: " << SampleTypeName(volume.Type()) << " (" << SampleTypeWords(volume.Type())
        << ")\n";
    out << "dimensions: " << (volume.isPlanar ? "2D, " : "3D, ") << DimensionsText(volume) << " ("
        << volume.Count() << " voxels)\n";
    out << "file size: " << details.fileBytes << " bytes";
    // Bytes in the file beyond those of the samples: the header plus any trailing bytes.
    const std::int64_t rest = details.fileBytes - details.dataBytes;
    if (format == FileFormat::Raster) {
        // A raster header is 12 bytes in 2D and 16 in 3D. A 3D file of 1020 bytes with 1000 bytes
        // of samples prints "1020 bytes = 16 header + 1000 samples + 4 ignored after the samples".
        const std::int64_t headerBytes = volume.isPlanar ? 12 : 16;
        out << " = " << headerBytes << " header + " << details.dataBytes << " samples";
        if (rest > headerBytes) {
            out << " + " << rest - headerBytes << " ignored after the samples";
        }
    } else if (rest > 0) {
        out << " (" << details.dataBytes << " of samples)";
    }
    out << "\n";
    const VolumeStats stats = ComputeStats(volume);
    const SampleType type = volume.Type();
    // Minimum and maximum are shown only when at least one sample is a number.
    if (stats.count > stats.nanCount) {
        out << "minimum: " << FormatSample(stats.minimum, type) << "\n";
        out << "maximum: " << FormatSample(stats.maximum, type) << "\n";
    }
    if (stats.nanCount > 0) {
        out << "not a number: " << stats.nanCount << " samples\n";
    }
    out << "distinct values: ";
    // Past kDistinctLimit only the bound is shown; otherwise each value is listed with its voxel
    // count.
    if (stats.distinctOverLimit) {
        out << "more than " << kDistinctLimit;
    } else {
        out << stats.distinctCount;
        for (std::size_t i = 0; i < stats.values.size(); ++i) {
            out << (i == 0 ? ": " : ", ") << FormatSample(stats.values[i], type) << " ("
                << stats.valueCounts[i] << ")";
        }
    }
    out << "\n";
    out << PhaseLine(volume, stats, out) << "\n";
    return kFdaOk;
}

// ---- convert

int RunConvert(const CommandSpec& spec, const Args& args, std::ostream& out,
               std::optional<Failure>& failure) {
    const std::string& in = args.positional[0];
    const std::string& target = args.positional[1];
    // --as is validated first, before the output name or any file is looked at.
    std::optional<SampleType> as;
    if (const std::string* name = args.Value("--as")) {
        as = ParseSampleType(*name);
        if (!as) {
            failure = Usage(spec, "--as '" + *name + "' is not u8, u16, i32, f32 or f64");
            return failure->exitValue;
        }
    }
    const std::optional<FileFormat> outFormat = FormatFromExtension(target);
    if (!outFormat) {
        failure =
            Usage(spec, "cannot tell the format of " + target +
                            " from its extension (.fda, .tif, .tiff, .npy, .mha, .mhd, .raw)");
        return failure->exitValue;
    }
    std::string error;
    // The target is checked before reading the input so a refusal costs no read; WriteOutput
    // checks it again just before staging.
    if (!CheckTargetFree(target, OverwriteOf(args), error)) {
        failure = Fail(error);
        return kFdaFailed;
    }
    Volume volume;
    FileFormat format = FileFormat::Raster;
    SourceDetails details;
    // Passing whether the output is raw lets --endian through for a non-raw input, where it sets
    // the output's byte order.
    if ((failure =
             LoadInput(spec, in, args, *outFormat == FileFormat::Raw, volume, format, details))) {
        return failure->exitValue;
    }
    const SampleType read = volume.Type();
    // A raster output without --as takes only u8 or i32 as read. For a floating-point input such
    // as f32, the message also offers "--as f32" to keep the samples.
    if (*outFormat == FileFormat::Raster && !as && read != SampleType::U8 &&
        read != SampleType::I32) {
        failure = FileFailure(
            in, "holds " + std::string(SampleTypeName(read)) + " samples (" +
                    std::string(SampleTypeWords(read)) +
                    "), which the tortuosity tool cannot read; add --as u8 or --as i32 to "
                    "convert them (values are checked, never wrapped)" +
                    (IsFloatingPoint(read)
                         ? ", or --as " + std::string(SampleTypeName(read)) + " to keep them"
                         : std::string()));
        return kFdaFailed;
    }
    // Refused even when --as names the type explicitly.
    if (*outFormat == FileFormat::Raster && as == SampleType::U16) {
        failure = Usage(spec, "a raster file cannot hold u16 samples; use --as u8 or --as i32");
        return failure->exitValue;
    }
    // Converts in place; any value TYPE cannot hold stops the whole run before a file is written.
    if (as && !ConvertSamples(volume, *as, error)) {
        failure = FileFailure(in, error);
        return kFdaFailed;
    }
    // Reparsed only for the byte order, which stays at RawLayout's default when --endian is
    // absent; any error here was already returned by LoadInput.
    RawLayout layout;
    (void)ParseRawLayout(spec, args, layout);  // already validated by LoadInput
    std::string dataTarget;
    if ((failure =
             WriteOutput(spec, volume, target, layout.order, OverwriteOf(args), dataTarget))) {
        return failure->exitValue;
    }
    out << WrittenLine(target, volume, dataTarget);
    // The note appears only when the type actually changed; --as naming the type already read
    // prints nothing extra.
    if (as && *as != read) {
        out << " (converted from " << SampleTypeName(read) << ")";
    }
    if (*outFormat == FileFormat::Raw) {
        out << RawReadBackHint(volume, layout.order);
    }
    out << "\n";
    return kFdaOk;
}

// ---- mhd

int RunMhd(const CommandSpec&, const Args& args, std::ostream& out,
           std::optional<Failure>& failure) {
    const std::string& raster = args.positional[0];
    // "data/vol.fda" gives "data/vol.mhd", beside the raster.
    const std::string target = fs::path(raster).replace_extension(".mhd").string();
    std::string error;
    std::error_code ec;
    if (!fs::exists(raster, ec)) {
        failure = FileFailure(raster, "no such file");
        return kFdaFailed;
    }
    // A raster that itself ends in .mhd would otherwise be replaced by its own header.
    if (target == raster) {
        failure = FileFailure(raster, "already has the extension .mhd");
        return kFdaFailed;
    }
    std::string header;
    // The header refers to the raster by file name alone, which works because it is written in the
    // same folder.
    if (!RasterMetaImageHeader(raster, fs::path(raster).filename().string(), header, error)) {
        failure = FileFailure(raster, error);
        return kFdaFailed;
    }
    // Checked before staging so an existing header without --force is refused with nothing
    // written.
    if (!CheckTargetFree(target, OverwriteOf(args), error)) {
        failure = Fail(error);
        return kFdaFailed;
    }
    if (std::optional<Failure> written = WriteTextStaged(target, header, OverwriteOf(args))) {
        failure = *written;
        return kFdaFailed;
    }
    out << "wrote " << target << ": MetaImage header for the samples of " << raster << "\n";
    return kFdaOk;
}

// ---- slice

// Ends of the colour map as a legend shows them: six significant digits are plenty for the eye.
std::string LegendNumber(double value, SampleType type) {
    // Integer types use FormatSample; floating point uses %.6g, so 0.123456789 shows as "0.123457"
    // and 1234567 as "1.23457e+06".
    if (!IsFloatingPoint(type)) {
        return FormatSample(value, type);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

int RunSlice(const CommandSpec& spec, const Args& args, std::ostream& out,
             std::optional<Failure>& failure) {
    const std::string& in = args.positional[0];
    const std::string& target = args.positional[1];
    Axis axis = Axis::Z;
    // Kept in the form typed, for the messages; the default axis is z.
    std::string axisName = "z";
    if (const std::string* name = args.Value("--axis")) {
        axisName = *name;
        if (*name == "x") {
            axis = Axis::X;
        } else if (*name == "y") {
            axis = Axis::Y;
        } else if (*name != "z") {
            failure = Usage(spec, "--axis '" + *name + "' is not x, y or z");
            return failure->exitValue;
        }
    }
    std::optional<int> plane;
    if (const std::string* text = args.Value("--plane")) {
        // Any integer is accepted here; its range is checked after loading, once the number of
        // planes is known.
        plane = ParseInt32(*text);
        if (!plane) {
            failure = Usage(spec, "--plane '" + *text + "' is not an integer");
            return failure->exitValue;
        }
    }
    std::optional<double> low;
    std::optional<double> high;
    // Each pair holds a pointer to low or high, so the parsed value lands in the right optional;
    // "nan" and "inf" parse but are rejected as not a number.
    for (auto [name, value] : {std::pair{"--min", &low}, std::pair{"--max", &high}}) {
        if (const std::string* text = args.Value(name)) {
            *value = ParseDouble(*text);
            if (!*value || !std::isfinite(**value)) {
                failure = Usage(spec, std::string(name) + " '" + *text + "' is not a number");
                return failure->exitValue;
            }
        }
    }
    // Also rejects equal bounds such as --min 5 --max 5.
    if (low && high && !(*low < *high)) {
        failure = Usage(spec, "--min must be smaller than --max");
        return failure->exitValue;
    }
    // The extension comparison is case-sensitive, so "out.PNG" is refused as well.
    if (FormatFromExtension(target) || fs::path(target).extension() != ".png") {
        failure = Usage(spec, "the picture " + target + " must have the extension .png");
        return failure->exitValue;
    }
    std::string error;
    if (!CheckTargetFree(target, OverwriteOf(args), error)) {
        failure = Fail(error);
        return kFdaFailed;
    }
    Volume volume;
    FileFormat format = FileFormat::Raster;
    SourceDetails details;
    if ((failure = LoadInput(spec, in, args, false, volume, format, details))) {
        return failure->exitValue;
    }
    const int planes = PlaneCount(volume, axis);
    // Defaults to the middle plane: 9 planes give 4, 10 planes give 5.
    const int k = plane.value_or(planes / 2);
    // Reported as a file failure (exit 1), not a usage error, because the valid range depends on
    // the file.
    if (k < 0 || k >= planes) {
        failure = FileFailure(in, "plane " + FormatInt(k) + " is outside 0.." +
                                      FormatInt(planes - 1) + " along " + axisName);
        return kFdaFailed;
    }
    // Absent --min or --max are passed on unset, leaving RenderSlice to choose that end of the
    // range.
    const SliceImage image = RenderSlice(volume, axis, k, low, high);
    StagedOutputs staged;
    std::string temp;
    // Each step runs only if the previous one succeeded, so Commit is reached only with a complete
    // picture.
    if (!staged.Add(target, temp, error) || !WritePng(image, temp, error) ||
        !staged.Commit(OverwriteOf(args), error)) {
        failure = FileFailure(target, error);
        return kFdaFailed;
    }
    out << "wrote " << target << ": plane " << axisName << " = " << k << " of " << in << ", "
        << image.w << " x " << image.h << " pixels, ";
    // Three summaries: grey levels for an 8-bit picture, an all-grey plane with no range, or the
    // colour range with its two ends.
    if (!image.isColour) {
        out << "grey levels as stored (0 black, 255 white)\n";
    } else if (!image.hasRange) {
        out << "no value in this plane (all grey)\n";
    } else {
        const SampleType type = volume.Type();
        out << "viridis colour map from " << LegendNumber(image.low, type) << " (dark violet) to "
            << LegendNumber(image.high, type) << " (yellow), zero (no value) in grey\n";
    }
    return kFdaOk;
}

// ---- synth

int RunSynth(const CommandSpec& spec, const Args& args, std::ostream& out,
             std::optional<Failure>& failure) {
    const std::string& target = args.positional[0];
    SphereModel model;
    const std::string* size = args.Value("--size");
    if (size == nullptr) {
        failure = Usage(spec, "--size WxHxZ is required");
        return failure->exitValue;
    }
    if (!ParseSize(*size, model.w, model.h, model.z)) {
        failure = Usage(spec, "--size '" + *size + "' is not WxHxZ or WxH with positive sizes");
        return failure->exitValue;
    }
    // Planar when the size was WxH (z = 0) or had depth 1; z is then raised to 1 so the product
    // and the model use a real depth.
    const bool isPlanar = model.z <= 1;
    model.z = std::max(model.z, 1);
    // The product is formed in 64 bits so it cannot overflow int: 2048x2048x1024 gives 4294967296
    // and is refused.
    if (std::int64_t{model.w} * model.h * model.z > std::numeric_limits<int>::max()) {
        failure = Usage(spec, "--size " + *size + " holds more than 2147483647 voxels");
        return failure->exitValue;
    }
    if (const std::string* text = args.Value("--porosity")) {
        const std::optional<double> p = ParseDouble(*text);
        // Written as a negated range test so that a parsed "nan" also fails; "inf" fails by being
        // above 1.
        if (!p || !(*p > 0.0 && *p <= 1.0)) {
            failure = Usage(spec, "--porosity '" + *text + "' is not a fraction in (0, 1]");
            return failure->exitValue;
        }
        model.porosity = *p;
    }
    if (const std::string* text = args.Value("--radius")) {
        const std::optional<double> r = ParseDouble(*text);
        // std::isfinite rejects "inf", which the positive test alone would accept.
        if (!r || !(*r > 0.0) || !std::isfinite(*r)) {
            failure = Usage(spec, "--radius '" + *text + "' is not a positive number");
            return failure->exitValue;
        }
        model.radius = *r;
    }
    if (const std::string* text = args.Value("--seed")) {
        const std::optional<std::uint64_t> s = ParseUnsigned(*text);
        if (!s) {
            failure = Usage(spec, "--seed '" + *text + "' is not a non-negative integer");
            return failure->exitValue;
        }
        model.seed = *s;
    }
    // Only the extension is checked here; the format itself is chosen again in WriteOutput.
    if (!FormatFromExtension(target)) {
        failure =
            Usage(spec, "cannot tell the format of " + target +
                            " from its extension (.fda, .tif, .tiff, .npy, .mha, .mhd, .raw)");
        return failure->exitValue;
    }
    std::string error;
    if (!CheckTargetFree(target, OverwriteOf(args), error)) {
        failure = Fail(error);
        return kFdaFailed;
    }
    Volume volume;
    volume.isPlanar = isPlanar;
    // Switches the volume's samples to an 8-bit F3DTModel; MakeBooleanSpheres fills it using the
    // sizes, porosity, radius and seed in `model`.
    F3DTModel<unsigned char>& r = volume.samples.emplace<F3DTModel<unsigned char>>();
    MakeBooleanSpheres(model, r);
    // Counts the pore voxels actually drawn, because the requested porosity is only an expected
    // value; the printed fraction is this realised one.
    std::int64_t pores = 0;
    for (const unsigned char v : r) {
        pores += v != 0 ? 1 : 0;
    }
    std::string dataTarget;
    // Raw output is always little-endian, since synth accepts no --endian.
    if ((failure = WriteOutput(spec, volume, target, std::endian::little, OverwriteOf(args),
                               dataTarget))) {
        return failure->exitValue;
    }
    out << WrittenLine(target, volume, dataTarget) << ", pore (255) fraction "
        << Fixed(static_cast<double>(pores) / static_cast<double>(volume.Count()), 4) << "\n";
    return kFdaOk;
}

// ---- points

int RunPoints(const CommandSpec& spec, const Args& args, std::ostream& out,
              std::optional<Failure>& failure) {
    const std::string& in = args.positional[0];
    const std::string& target = args.positional[1];
    const std::string* countText = args.Value("--count");
    const std::string* gridText = args.Value("--grid");
    // Comparing the two null tests rejects both "neither given" and "both given".
    if ((countText == nullptr) == (gridText == nullptr)) {
        failure = Usage(spec, "give either --count N or --grid STEP");
        return failure->exitValue;
    }
    // --seed with --grid is refused rather than silently ignored.
    if (gridText != nullptr && args.Value("--seed") != nullptr) {
        failure = Usage(spec, "--seed goes with --count, not with --grid");
        return failure->exitValue;
    }
    std::optional<int> count;
    std::optional<int> step;
    // Used when --count comes without --seed.
    std::uint64_t seed = 1;
    if (countText != nullptr) {
        count = ParseInt32(*countText);
        if (!count || *count <= 0) {
            failure = Usage(spec, "--count '" + *countText + "' is not a positive integer");
            return failure->exitValue;
        }
        if (const std::string* text = args.Value("--seed")) {
            const std::optional<std::uint64_t> s = ParseUnsigned(*text);
            if (!s) {
                failure = Usage(spec, "--seed '" + *text + "' is not a non-negative integer");
                return failure->exitValue;
            }
            seed = *s;
        }
    } else {
        step = ParseInt32(*gridText);
        if (!step || *step <= 0) {
            failure = Usage(spec, "--grid '" + *gridText + "' is not a positive integer");
            return failure->exitValue;
        }
    }
    std::string error;
    if (!CheckTargetFree(target, OverwriteOf(args), error)) {
        failure = Fail(error);
        return kFdaFailed;
    }
    Volume volume;
    FileFormat format = FileFormat::Raster;
    SourceDetails details;
    if ((failure = LoadInput(spec, in, args, false, volume, format, details))) {
        return failure->exitValue;
    }
    PhaseCensus census;
    // Fails when the input is not a tortuosity input; the error text explains why and is reported
    // against IN.
    if (!FindPhase(volume, census, error)) {
        failure = FileFailure(in, error);
        return kFdaFailed;
    }
    std::vector<VoxelPoint> points;
    if (count) {
        // The failure text comes from RandomPhasePoints and is reported against IN.
        if (!RandomPhasePoints(volume, census, *count, seed, points, error)) {
            failure = FileFailure(in, error);
            return kFdaFailed;
        }
    } else {
        GridPhasePoints(volume, census, *step, points);
        // An empty grid is an error rather than an empty point file, with a hint to use a smaller
        // step.
        if (points.empty()) {
            failure = FileFailure(in, "no point of the grid of step " + FormatInt(*step) +
                                          " falls on the phase; use a smaller --grid");
            return kFdaFailed;
        }
    }
    const std::string text = PointFileText(points);
    if (std::optional<Failure> written = WriteTextStaged(target, text, OverwriteOf(args))) {
        failure = *written;
        return kFdaFailed;
    }
    out << "wrote " << target << ": " << points.size() << " points on the phase ("
        << (census.isMask ? "values other than 0 and 255" : "nonzero voxels") << ", "
        << census.phaseCount << " voxels) of " << in << "\n";
    return kFdaOk;
}

using CommandFunction = int (*)(const CommandSpec&, const Args&, std::ostream&,
                                std::optional<Failure>&);

// Pairs a spec with the function that runs the command; RunFda finds a Command by spec.name.
struct Command {
    CommandSpec spec;
    CommandFunction run;
};

// Built once on first use; C++ initialises a function-local static only once even with concurrent
// callers. synth lists --size itself because its acceptsRaw is false.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {{"info", kInfoHelp, 1, "FILE", {}, true}, RunInfo},
        {{"convert", kConvertHelp, 2, "IN OUT", {"--as"}, true}, RunConvert},
        {{"mhd", kMhdHelp, 1, "FILE", {}, false}, RunMhd},
        {{"slice", kSliceHelp, 2, "FILE OUT.png", {"--axis", "--plane", "--min", "--max"}, true},
         RunSlice},
        {{"synth", kSynthHelp, 1, "OUT", {"--size", "--porosity", "--radius", "--seed"}, false},
         RunSynth},
        {{"points", kPointsHelp, 2, "IN OUT", {"--count", "--seed", "--grid"}, true}, RunPoints},
    };
    return commands;
}

}  // namespace

// args[0] is the command word and the rest are its arguments, in the same form ParseArgs expects.
int RunFda(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // No words at all is a usage error, so the help goes to `err`.
    if (args.empty()) {
        err << kMainHelp;
        return kFdaUsage;
    }
    // "help" is accepted as a command word only in the first position.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        out << kMainHelp;
        return kFdaOk;
    }
    // Exact, case-sensitive match on the command name.
    for (const Command& command : Commands()) {
        if (args[0] != command.spec.name) {
            continue;
        }
        Args parsed;
        std::optional<Failure> failure = ParseArgs(args, command.spec, parsed);
        // Help takes precedence even over a failure, but ParseArgs sets help only when --help
        // comes before any error in the words.
        if (parsed.help) {
            out << command.spec.help;
            if (command.spec.acceptsRaw) {
                out << "\n" << kRawHelp;
            }
            return kFdaOk;
        }
        // Stays kFdaFailed only if the command never ran; any failure found before or during the
        // run is reported below.
        int result = kFdaFailed;
        if (!failure) {
            try {
                result = command.run(command.spec, parsed, out, failure);
            } catch (const std::bad_alloc&) {
                // positional.front() exists here: the run function is called only when ParseArgs
                // found no failure, which means the positional count matched the spec, and every
                // spec requires at least one.
                failure = FileFailure(parsed.positional.front(), "not enough memory");
            }
        }
        // A failure set by the run function decides the exit value, whatever `result` the function
        // returned.
        if (failure) {
            err << failure->line << "\n";
            return failure->exitValue;
        }
        return result;
    }
    // Reached only when no command in the table has this name.
    err << "fda: unknown command '" << args[0] << "' (see fda --help)\n";
    return kFdaUsage;
}

}  // namespace tort
