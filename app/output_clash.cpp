#include "app/output_clash.h"

#include <array>
#include <filesystem>

#include "io/output_file.h"
#include "io/output_rasters.h"
#include "io/text_format.h"

namespace tort {
namespace {

struct NamedPath {
    const char* tag;
    const std::string& path;
};

// True when `path` is a per-point file name "`prefix`p.fda" for some point number p (decimal,
// from 1, without leading zeros), both resolved as SameFile resolves names.
bool IsPerPointName(const std::string& path, const std::string& prefix) {
    const std::string resolved = ResolvedPath(path).string();
    // The prefix's last part is the start of a file name: only its folder is resolved.
    const std::filesystem::path prefixPath(prefix);
    const std::filesystem::path folder = ResolvedPath(
        prefixPath.has_parent_path() ? prefixPath.parent_path().string() : std::string("."));
    if (resolved.empty() || folder.empty()) {
        return false;
    }
    const std::string start = (folder / prefixPath.filename()).string();
    if (!resolved.starts_with(start) || !resolved.ends_with(".fda")) {
        return false;
    }
    const std::string number = resolved.substr(start.size(), resolved.size() - start.size() - 4);
    return !number.empty() && number[0] != '0' &&
           number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string SystemFolderLine(const std::string& folder) {
    const std::string kind = SystemFolderKind(folder);
    return kind.empty() ? std::string() : "cannot write in '" + folder + "': it is " + kind;
}

std::string FindOutputClash(const RunSettings& settings, const std::string& parameterPath) {
    const std::array<NamedPath, 3> inputs = {NamedPath{"PARAMETER FILE", parameterPath},
                                             NamedPath{"IN", settings.IN},
                                             NamedPath{"IN2", settings.IN2}};
    const std::array<NamedPath, 3> outputs = {NamedPath{"Export", settings.Export},
                                              NamedPath{"OUTPREV", settings.OUTPREV},
                                              NamedPath{"OUT", settings.OUT}};
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const NamedPath& out = outputs[o];
        for (const NamedPath& in : inputs) {
            if (SameFile(out.path, in.path)) {
                return Substitute("ERROR FILE: OUTPUT '{0}' ({1}) IS THE INPUT '{2}' ({3})",
                                  {out.path, out.tag, in.path, in.tag});
            }
        }
        for (std::size_t other = o + 1; other < outputs.size(); ++other) {
            if (SameFile(out.path, outputs[other].path)) {
                return Substitute("ERROR FILE: OUTPUTS '{0}' ({1}) AND '{2}' ({3}) ARE ONE FILE",
                                  {out.path, out.tag, outputs[other].path, outputs[other].tag});
            }
        }
    }
    if (!settings.savePerPts || (!settings.Tor3DMapS && !settings.path)) {
        return {};
    }
    const PerPointKind kind = !settings.path        ? PerPointKind::TorMap
                              : !settings.Tor3DMapS ? PerPointKind::Paths
                                                    : PerPointKind::TorMapPaths;
    // The name of point 1 without its number and extension: the prefix of every per-point file.
    std::string prefix = PerPointFileName(kind, 1, settings.FileDirSave, settings.FileName);
    prefix.resize(prefix.size() - std::string("1.fda").size());
    for (const NamedPath& out : outputs) {
        if (!out.path.empty() && IsPerPointName(out.path, prefix)) {
            return Substitute(
                "ERROR FILE: OUTPUT '{0}' ({1}) IS ALSO A PER-POINT FILE NAME '{2}N.fda'",
                {out.path, out.tag, prefix});
        }
    }
    // The per-point files are outputs too: an input under one of their names would be replaced.
    for (const NamedPath& in : inputs) {
        if (!in.path.empty() && IsPerPointName(in.path, prefix)) {
            return Substitute("ERROR FILE: PER-POINT FILE NAME '{0}N.fda' IS THE INPUT '{1}' ({2})",
                              {prefix, in.path, in.tag});
        }
    }
    return {};
}

}  // namespace tort
