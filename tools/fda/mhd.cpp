// fda mhd: a MetaImage header beside a raster file, so viewers open it in place.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "io/formats/metaimage.h"
#include "io/text_format.h"
#include "tools/fda/command.h"
#include "tools/fda/command_files.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMhdHelp =
    R"(Usage: fda mhd FILE [--force]

Writes a MetaImage header beside the raster file FILE, named like it with the extension .mhd.
The header's ElementDataFile is FILE and its HeaderSize skips the raster header (12 bytes in
2D, 16 in 3D), so that 3D viewers open the raster where it is, without a copy. Works for u8,
i32, f32 and f64 rasters; colour rasters cannot be described this way.
)";

std::optional<Failure> RunMhd(const CommandSpec&, const Args& args, std::ostream& out) {
    const std::string& raster = args.positional[0];
    const std::string target = fs::path(raster).replace_extension(".mhd").string();
    std::string error;
    std::error_code ec;
    if (!fs::exists(raster, ec)) {
        return FileFailure(raster, "no such file");
    }
    if (target == raster) {
        return FileFailure(raster, "already has the extension .mhd");
    }
    std::string header;
    if (!RasterMetaImageHeader(raster, fs::path(raster).filename().string(), header, error)) {
        return FileFailure(raster, error);
    }
    if (std::optional<Failure> f = CheckOutputFree(target, args, {raster})) {
        return f;
    }
    if (std::optional<Failure> written =
            WriteTextStaged(target, header, OverwriteOf(args), {raster})) {
        return *written;
    }
    out << "wrote " << target << ": MetaImage header for the samples of " << raster << "\n";
    return std::nullopt;
}

}  // namespace

const Command& MhdCommand() {
    static const Command command{{"mhd", kMhdHelp, 1, "FILE", {}, false}, RunMhd};
    return command;
}

}  // namespace tort
