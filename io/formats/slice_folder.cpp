#include "io/formats/slice_folder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "io/formats/stored_samples.h"
#include "io/formats/tiff.h"
#include "io/text_format.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Largest ratio of sample bytes to the slices' file bytes, as for compressed TIFF pages: a
// folder of tiny files cannot make the whole volume be allocated.
constexpr std::int64_t kMaxCompressionRatio = 4096;

std::string SliceWords(const Volume& v) {
    return FormatInt(v.W()) + " x " + FormatInt(v.H()) + " " +
           std::string(SampleTypeName(v.Type()));
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && IsDigit(a[ei])) {
                ++ei;
            }
            while (ej < b.size() && IsDigit(b[ej])) {
                ++ej;
            }
            // Compared without leading zeros: first by length, then digit by digit.
            std::string_view da = a.substr(i, ei - i);
            std::string_view db = b.substr(j, ej - j);
            da.remove_prefix(std::min(da.find_first_not_of('0'), da.size()));
            db.remove_prefix(std::min(db.find_first_not_of('0'), db.size()));
            if (da.size() != db.size()) {
                return da.size() < db.size();
            }
            if (da != db) {
                return da < db;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size())) {
        return i >= a.size();
    }
    return a < b;
}

bool SliceFiles(const std::string& folder, std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string ext = LowerExtension(name);
        if (!name.empty() && name[0] != '.' && (ext == ".tif" || ext == ".tiff")) {
            names.push_back(name);
        }
    }
    if (ec) {
        error = "the folder cannot be listed: " + ec.message();
        return false;
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    // Every entry named like a slice is one: leaving one out would give a volume a slice
    // short without a word.
    for (const std::string& name : names) {
        const fs::path path = fs::path(folder) / name;
        const fs::file_status status = fs::status(path, ec);
        if (status.type() == fs::file_type::regular) {
            continue;
        }
        std::string kind;
        switch (status.type()) {
            case fs::file_type::not_found:
                kind = fs::is_symlink(fs::symlink_status(path, ec)) ? "a dangling symbolic link"
                                                                    : "no longer there";
                break;
            case fs::file_type::directory:
                kind = "a folder";
                break;
            case fs::file_type::fifo:
                kind = "a FIFO";
                break;
            case fs::file_type::socket:
                kind = "a socket";
                break;
            case fs::file_type::block:
            case fs::file_type::character:
                kind = "a device";
                break;
            default:
                kind = ec ? "unreadable (" + ec.message() + ")" : "not a regular file";
                break;
        }
        error = "'" + name + "' is named like a slice but is " + kind +
                "; move it out of the folder or rename it";
        return false;
    }
    return true;
}

bool ReadSliceFolder(const std::string& folder, Volume& out, SourceDetails& details,
                     std::string& error) {
    std::vector<std::string> names;
    if (!SliceFiles(folder, names, error)) {
        return false;
    }
    if (names.empty()) {
        error = "the folder holds no TIFF slices (files named *.tif or *.tiff)";
        return false;
    }
    const fs::path dir(folder);
    std::int64_t fileBytes = 0;
    for (const std::string& name : names) {
        fileBytes += std::max<std::int64_t>(0, FileSizeOf((dir / name).string()));
    }
    details.fileBytes = fileBytes;
    for (const std::string& name : names) {
        details.otherFiles.push_back((dir / name).string());
    }

    // One slice at a time is read into `slice` and copied into place, so that at most one
    // slice is held twice.
    Volume slice;
    for (std::size_t z = 0; z < names.size(); ++z) {
        const std::string where = "slice '" + names[z] + "': ";
        SourceDetails sliceDetails;
        if (!ReadTiff((dir / names[z]).string(), slice, sliceDetails, error)) {
            error = where + error;
            return false;
        }
        if (!slice.isPlanar) {
            error = where + "holds " + FormatInt(slice.Z()) +
                    " pages; a folder of slices holds one 2D image per file";
            return false;
        }
        if (z == 0) {
            const std::int64_t n = static_cast<std::int64_t>(names.size());
            if (std::int64_t{slice.W()} * slice.H() * n > 0x7FFFFFFF) {
                error = TooBigText(slice.W(), slice.H(), n, false);
                return false;
            }
            const std::int64_t need =
                std::int64_t{slice.W()} * slice.H() * n * SampleBytes(slice.Type());
            if (need > fileBytes * kMaxCompressionRatio) {
                error = "the slices announce " + FormatInt(need) + " bytes of samples, more than " +
                        FormatInt(kMaxCompressionRatio) + " times their " + FormatInt(fileBytes) +
                        " bytes";
                return false;
            }
            ResizeVolume(out, slice.Type(), slice.W(), slice.H(), static_cast<int>(n));
            out.isPlanar = n == 1;
            out.voxelSize = slice.voxelSize;
            details.dataBytes = need;
        } else if (slice.W() != out.W() || slice.H() != out.H() || slice.Type() != out.Type()) {
            error = where + "holds " + SliceWords(slice) + " samples, slice '" + names[0] + "' " +
                    SliceWords(out) + "; all slices must match";
            return false;
        }
        std::visit(
            [&](auto& whole) {
                using R = std::remove_cvref_t<decltype(whole)>;
                const R& part = std::get<R>(slice.samples);
                const auto count = static_cast<std::size_t>(part.Size());
                std::memcpy(whole.Data.get() + z * count, part.Data.get(),
                            count * sizeof(part.Data[0]));
            },
            out.samples);
    }
    details.note = FormatInt(static_cast<long long>(names.size())) + " slices, '" + names.front() +
                   "' to '" + names.back() + "'";
    return true;
}

}  // namespace tort
