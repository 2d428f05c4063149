/*
 * Reads and writes sample volumes in five file formats: the program's own raster files, TIFF,
 * NumPy arrays, MetaImage headers and headerless raw samples. A format is chosen from the file
 * extension or by sniffing the first bytes. ReadVolume then dispatches to a per-format reader.
 * Each reader validates its header and sizes a Volume with ResizeVolume, then hands the byte
 * offset and stored type to ReadSamplesAt, which converts the samples through ReadStoredSamples.
 * Writers emit their header and then call WriteStoredSamples. On failure each reader or writer
 * fills `error` and returns false, and the reader leaves `details` describing what was found.
 */
#include "tools/fda_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "io/raster_file.h"
#include "io/text_format.h"
#include "tools/fda_stored_samples.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

// Lower-cased so that FormatFromExtension matches ".TIF" and ".tif" alike; the cast through
// unsigned char keeps std::tolower defined for bytes above 127.
std::string LowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string OpenErrorText() { return "cannot open the file: " + SystemErrorText(); }

// Each byte is widened to uint32 before shifting, so the top byte never shifts into a signed sign
// bit; for example the bytes C8 00 00 00 give 200.
std::int32_t LittleInt32(const unsigned char* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Only the last two decimal digits of the code pick the sample type, so for example 202 and 302
// both give F32. Any other remainder has no single sample type and yields nullopt.
std::optional<SampleType> RasterSampleType(RasterTypeCode code) {
    switch (static_cast<int>(code) % 100) {
        case 0:
            return SampleType::U8;
        case 1:
            return SampleType::I32;
        case 2:
            return SampleType::F32;
        case 3:
            return SampleType::F64;
        default:
            return std::nullopt;
    }
}

// Planar data prints as "W x H" and volumes as "W x H x Z", for example "64 x 32 x 8".
std::string DimsText(std::int64_t w, std::int64_t h, std::int64_t z, bool isPlanar) {
    std::string text = FormatInt(w) + " x " + FormatInt(h);
    if (!isPlanar) {
        text += " x " + FormatInt(z);
    }
    return text;
}

std::string TooBigText(std::int64_t w, std::int64_t h, std::int64_t z, bool isPlanar) {
    return "the dimensions " + DimsText(w, h, z, isPlanar) +
           " are negative or hold more than 2147483647 samples";
}

std::string ShortFileText(std::int64_t have, std::int64_t need) {
    return "the file holds " + FormatInt(have) + " bytes of samples, " + FormatInt(need) +
           " are needed";
}

// Moves a 2D raster's samples into a volume of depth 1 without a copy.
template <typename T>
void AdoptPlane(F2DTModel<T>& plane, Volume& out) {
    // The vector is moved, so `plane` is left without samples and `out` owns them; Z is set to 1
    // because a plane is stored as a one-slice volume.
    F3DTModel<T> r;
    r.Data = std::move(plane.Data);
    r.W = plane.W;
    r.H = plane.H;
    r.Z = 1;
    out.samples = std::move(r);
    out.isPlanar = true;
}

// Loads through the 2D or 3D raster loader. It replaces out.samples only when loading succeeds, so
// a failed load leaves `out` as it was.
template <typename T>
bool LoadRasterSamples(const std::string& path, bool isPlanar, Volume& out) {
    if (isPlanar) {
        F2DTModel<T> plane;
        if (!LoadF2DT(path, plane)) {
            return false;
        }
        AdoptPlane(plane, out);
        return true;
    }
    F3DTModel<T> r;
    if (!LoadF3DT(path, r)) {
        return false;
    }
    out.samples = std::move(r);
    out.isPlanar = false;
    return true;
}

template <typename T>
bool SaveRasterSamples(F3DTModel<T>& r, bool isPlanar, const std::string& path) {
    if (!isPlanar) {
        return SaveF3DT(r, path);
    }
    // The samples are moved into a temporary plane and moved back after saving, whether or not the
    // save succeeded. This is why `r` is taken by non-const reference and why the volume keeps its
    // data afterwards.
    F2DTModel<T> plane;
    plane.Data = std::move(r.Data);
    plane.W = r.W;
    plane.H = r.H;
    const bool saved = SaveF2DT(plane, path);
    r.Data = std::move(plane.Data);
    return saved;
}

// Sample data of `count` samples that starts at `offset` of `path` and must lie entirely in
// the file.
bool ReadSamplesAt(const std::string& path, std::int64_t offset, const StoredType& stored,
                   Volume& out, SourceDetails& details, std::string& error) {
    // The size is taken before opening, and both a failed open and a negative size (no size
    // available) are reported as an open error.
    const std::int64_t size = FileSizeOf(path);
    FilePtr file = OpenFile(path, "rb");
    if (!file || size < 0) {
        error = OpenErrorText();
        return false;
    }
    details.fileBytes = size;
    details.dataBytes = out.Count() * stored.bytes;
    // Only a shortfall is rejected; bytes after the samples are allowed. For example, a 1000-byte
    // file read from offset 200 with 800 needed passes. The reported "have" is clamped at zero
    // when the offset lies beyond the end of the file.
    if (size - offset < details.dataBytes) {
        error = ShortFileText(std::max<std::int64_t>(0, size - offset), details.dataBytes);
        return false;
    }
    if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        error = "cannot read the file: " + SystemErrorText();
        return false;
    }
    return ReadStoredSamples(file.get(), stored, out, error);
}

// ---- NumPy arrays

constexpr std::array<unsigned char, 6> kNpyMagic = {0x93, 'N', 'U', 'M', 'P', 'Y'};

// The text following `'key':` in a header dictionary, with blanks skipped; empty when the key
// is missing.
std::string_view NpyValue(std::string_view header, std::string_view key) {
    // The key is tried with single and then double quotes. The first match in the header text
    // wins.
    for (const char quote : {'\'', '"'}) {
        const std::string pattern = std::string(1, quote) + std::string(key) + quote;
        const std::size_t at = header.find(pattern);
        if (at == std::string_view::npos) {
            continue;
        }
        // Blanks and the colon after the key are skipped. The returned view runs to the end of the
        // header, so callers parse only its leading part.
        std::size_t p = at + pattern.size();
        while (p < header.size() && (header[p] == ' ' || header[p] == ':')) {
            ++p;
        }
        return header.substr(p);
    }
    return {};
}

// `text` must start with a quoted dtype string such as '<f4'. The closing quote must be at index 3
// or later, so the dtype inside is at least two characters.
bool ParseNpyDescr(std::string_view text, StoredType& stored) {
    if (text.empty() || (text[0] != '\'' && text[0] != '"')) {
        return false;
    }
    const std::size_t end = text.find(text[0], 1);
    if (end == std::string_view::npos || end < 3) {
        return false;
    }
    const std::string_view descr = text.substr(1, end - 1);
    std::size_t p = 0;
    // A dtype without a byte-order prefix is read as little-endian; '|' (order not applicable) is
    // treated the same as '<'.
    stored.order = std::endian::little;
    if (descr[0] == '<' || descr[0] == '>' || descr[0] == '|' || descr[0] == '=') {
        stored.order = descr[0] == '>'   ? std::endian::big
                       : descr[0] == '=' ? std::endian::native
                                         : std::endian::little;
        p = 1;
    }
    if (p >= descr.size()) {
        return false;
    }
    switch (descr[p]) {
        case 'u':
            stored.kind = StoredType::Kind::Unsigned;
            break;
        case 'i':
            stored.kind = StoredType::Kind::Signed;
            break;
        case 'f':
            stored.kind = StoredType::Kind::Float;
            break;
        case 'b':
            stored.kind = StoredType::Kind::Bool;
            break;
        default:
            return false;
    }
    // The digit check rejects signs, blanks or other characters that ParseInt32 alone might
    // accept. For '<i4' the size is 4. IsReadable then has the final say on whether that kind and
    // size can be read.
    const std::optional<int> bytes = ParseInt32(descr.substr(p + 1));
    if (!bytes || descr.substr(p + 1).find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    stored.bytes = *bytes;
    return IsReadable(stored);
}

// Parses a tuple such as "(3, 4)" up to the first ')'. Blank fields are skipped, so the trailing
// comma in a one-element tuple "(5,)" is accepted, and "()" yields an empty shape with success.
// Entries are appended to `shape`, and negative sizes are rejected.
bool ParseNpyShape(std::string_view text, std::vector<std::int64_t>& shape) {
    if (text.empty() || text[0] != '(') {
        return false;
    }
    const std::size_t end = text.find(')');
    if (end == std::string_view::npos) {
        return false;
    }
    std::string_view inside = text.substr(1, end - 1);
    while (!inside.empty()) {
        const std::size_t comma = inside.find(',');
        const std::string_view field = inside.substr(0, comma);
        if (field.find_first_not_of(' ') != std::string_view::npos) {
            const std::optional<int> n = ParseInt32(field);
            if (!n || *n < 0) {
                return false;
            }
            shape.push_back(*n);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        inside.remove_prefix(comma + 1);
    }
    return true;
}

// Every multi-byte type is written little-endian ('<'); for single bytes NumPy uses '|' because
// byte order does not apply.
std::string NpyDescr(SampleType type) {
    switch (type) {
        case SampleType::U8:
            return "|u1";
        case SampleType::U16:
            return "<u2";
        case SampleType::I32:
            return "<i4";
        case SampleType::F32:
            return "<f4";
        case SampleType::F64:
            return "<f8";
    }
    return {};
}

// ---- MetaImage

struct MetaImageFields {
    // Stays 0 when NDims is missing or unparseable, which ReadMetaImage then rejects.
    int nDims = 0;
    std::vector<std::int64_t> dimSize;
    // Empty when ElementType names an unsupported type; the raw name in elementTypeName is kept
    // for the error message.
    std::optional<StoredType> elementType;
    std::string elementTypeName;
    bool isMsb = false;
    bool isCompressed = false;
    // The defaults for binary data, one channel and ObjectType "Image" let a header that omits
    // those keys pass the checks in ReadMetaImage.
    bool isBinary = true;
    int channels = 1;
    // A value of -1 means the samples are the last bytes of the data file; a positive value is
    // skipped before the samples.
    std::int64_t headerSize = 0;
    std::string dataFile;
    std::string objectType = "Image";
};

// Strips blanks, tabs and line ends from both sides, so a header written with CRLF lines parses
// like one with LF.
std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Case-insensitive, so "True", "TRUE" and "1" count as true; anything else, including an empty
// value, is false.
bool IsTrue(const std::string& value) {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "true" || lower == "1";
}

std::optional<StoredType> MetaElementType(const std::string& name) {
    struct Entry {
        const char* name;
        StoredType::Kind kind;
        int bytes;
    };
    static constexpr Entry kTypes[] = {
        {"MET_UCHAR", StoredType::Kind::Unsigned, 1},
        {"MET_CHAR", StoredType::Kind::Signed, 1},
        {"MET_USHORT", StoredType::Kind::Unsigned, 2},
        {"MET_SHORT", StoredType::Kind::Signed, 2},
        {"MET_UINT", StoredType::Kind::Unsigned, 4},
        {"MET_INT", StoredType::Kind::Signed, 4},
        {"MET_ULONG_LONG", StoredType::Kind::Unsigned, 8},
        {"MET_LONG_LONG", StoredType::Kind::Signed, 8},
        {"MET_FLOAT", StoredType::Kind::Float, 4},
        {"MET_DOUBLE", StoredType::Kind::Float, 8},
    };
    for (const Entry& e : kTypes) {
        if (name == e.name) {
            // The byte order is always little-endian here; ReadMetaImage overrides it from the MSB
            // flag.
            return StoredType{e.kind, e.bytes, std::endian::little};
        }
    }
    return std::nullopt;
}

std::string_view MetaElementTypeName(SampleType type) {
    switch (type) {
        case SampleType::U8:
            return "MET_UCHAR";
        case SampleType::U16:
            return "MET_USHORT";
        case SampleType::I32:
            return "MET_INT";
        case SampleType::F32:
            return "MET_FLOAT";
        case SampleType::F64:
            return "MET_DOUBLE";
    }
    return {};
}

// ElementDataFile is written last because ParseMetaImageHeader stops at that line and takes the
// data to start right after it. HeaderSize is written only when nonzero.
std::string MetaImageHeaderText(SampleType type, bool isPlanar, int w, int h, int z,
                                std::int64_t headerSize, const std::string& dataFile) {
    std::string text = "ObjectType = Image\n";
    text += isPlanar ? "NDims = 2\n" : "NDims = 3\n";
    text += "BinaryData = True\nBinaryDataByteOrderMSB = False\nCompressedData = False\n";
    text += "DimSize = " + FormatInt(w) + " " + FormatInt(h);
    if (!isPlanar) {
        text += " " + FormatInt(z);
    }
    text += "\nElementType = " + std::string(MetaElementTypeName(type)) + "\n";
    if (headerSize != 0) {
        text += "HeaderSize = " + FormatInt(headerSize) + "\n";
    }
    text += "ElementDataFile = " + dataFile + "\n";
    return text;
}

// Reads "Key = Value" lines up to and including ElementDataFile; `dataOffset` is the byte
// after that line.
bool ParseMetaImageHeader(std::FILE* file, MetaImageFields& fields, std::int64_t& dataOffset,
                          std::string& error) {
    // The header is read byte by byte from the current file position. The scan stops once 64 KiB
    // have been read without reaching an ElementDataFile line.
    constexpr std::int64_t kMaxHeader = 1 << 16;
    std::string line;
    std::int64_t read = 0;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        ++read;
        if (read > kMaxHeader) {
            break;
        }
        // A final line that has no line feed before end of file is never processed.
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const std::size_t eq = line.find('=');
        const std::string key = Trimmed(std::string_view(line).substr(0, eq));
        const std::string value = eq == std::string::npos
                                      ? std::string()
                                      : Trimmed(std::string_view(line).substr(eq + 1));
        line.clear();
        // Lines without a key, such as blank lines, are skipped before the '=' check, so only
        // non-empty lines without '=' are errors.
        if (key.empty()) {
            continue;
        }
        if (eq == std::string::npos) {
            error = "the MetaImage header line '" + key + "' has no '='";
            return false;
        }
        if (key == "ObjectType") {
            fields.objectType = value;
        } else if (key == "NDims") {
            fields.nDims = ParseInt32(value).value_or(0);
        } else if (key == "DimSize") {
            // Sizes are split on blanks and tabs, and runs of blanks produce empty fields that are
            // skipped; "64  32 8" gives 64, 32, 8.
            std::size_t p = 0;
            while (p < value.size()) {
                const std::size_t next = value.find_first_of(" \t", p);
                const std::string field = value.substr(p, next - p);
                if (!field.empty()) {
                    const std::optional<int> n = ParseInt32(field);
                    if (!n || *n < 0) {
                        error = "DimSize '" + value + "' is not a list of sizes";
                        return false;
                    }
                    fields.dimSize.push_back(*n);
                }
                if (next == std::string::npos) {
                    break;
                }
                p = next + 1;
            }
        } else if (key == "ElementType") {
            fields.elementTypeName = value;
            fields.elementType = MetaElementType(value);
        } else if (key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB") {
            fields.isMsb = IsTrue(value);
        } else if (key == "CompressedData") {
            fields.isCompressed = IsTrue(value);
        } else if (key == "BinaryData") {
            fields.isBinary = IsTrue(value);
        } else if (key == "ElementNumberOfChannels") {
            // An unparseable count becomes 0, which ReadMetaImage rejects because it accepts
            // exactly one channel.
            fields.channels = ParseInt32(value).value_or(0);
        } else if (key == "HeaderSize") {
            const std::optional<int> n = ParseInt32(value);
            if (!n || *n < -1) {
                error = "HeaderSize '" + value + "' is not a size";
                return false;
            }
            fields.headerSize = *n;
        } else if (key == "ElementDataFile") {
            fields.dataFile = value;
            // `read` counts every byte up to and including this line's line feed, so it is the
            // offset of the first byte after the header in a LOCAL file.
            dataOffset = read;
            return true;
        }
    }
    error = "no ElementDataFile line: this is not a MetaImage header";
    return false;
}

}  // namespace

// Matches only the extension, case-insensitively, and returns nullopt for anything unlisted.
std::optional<FileFormat> FormatFromExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext == ".fda") {
        return FileFormat::Raster;
    }
    if (ext == ".tif" || ext == ".tiff") {
        return FileFormat::Tiff;
    }
    if (ext == ".npy") {
        return FileFormat::Npy;
    }
    if (ext == ".mha" || ext == ".mhd") {
        return FileFormat::MetaImage;
    }
    if (ext == ".raw") {
        return FileFormat::Raw;
    }
    return std::nullopt;
}

// Checks the signatures in a fixed order: TIFF ("II" with 42 or 43 then 0, or "MM" with 0 then 42
// or 43, covering classic TIFF and BigTIFF), NumPy, MetaImage text, then a raster type code. A
// MetaImage header is recognised only if it starts exactly with ObjectType or NDims, with nothing
// before the key.
std::optional<FileFormat> SniffFormat(const std::string& path) {
    FilePtr file = OpenFile(path, "rb");
    if (!file) {
        return std::nullopt;
    }
    unsigned char head[16] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    if (n >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        return FileFormat::Tiff;
    }
    if (n >= kNpyMagic.size() && std::equal(kNpyMagic.begin(), kNpyMagic.end(), head)) {
        return FileFormat::Npy;
    }
    const std::string_view text(reinterpret_cast<const char*>(head), n);
    if (text.starts_with("ObjectType") || text.starts_with("NDims")) {
        return FileFormat::MetaImage;
    }
    // A raster file needs at least 12 bytes whose first little-endian int32 is a known type code;
    // this is the weakest test, so it runs last.
    if (n >= 12 && IsRasterTypeCode(LittleInt32(head))) {
        return FileFormat::Raster;
    }
    return std::nullopt;
}

std::string_view FormatWords(FileFormat format) {
    switch (format) {
        case FileFormat::Raster:
            return "raster file";
        case FileFormat::Tiff:
            return "TIFF";
        case FileFormat::Npy:
            return "NumPy array";
        case FileFormat::MetaImage:
            return "MetaImage";
        case FileFormat::Raw:
            return "raw samples";
    }
    return {};
}

bool ReadVolume(const std::string& path, FileFormat format, const RawLayout& raw, Volume& out,
                SourceDetails& details, std::string& error) {
    // Filesystem errors land in `ec` instead of throwing, so a path whose status cannot be read is
    // reported as "no such file".
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = "no such file";
        return false;
    }
    if (fs::is_directory(path, ec)) {
        error = "is a folder";
        return false;
    }
    switch (format) {
        case FileFormat::Raster:
            return ReadRasterFile(path, out, details, error);
        case FileFormat::Tiff:
            return ReadTiff(path, out, details, error);
        case FileFormat::Npy:
            return ReadNpy(path, out, details, error);
        case FileFormat::MetaImage:
            return ReadMetaImage(path, out, details, error);
        case FileFormat::Raw:
            return ReadRaw(path, raw, out, details, error);
    }
    return false;
}

bool ReadRasterHeader(const std::string& path, RasterHeader& header, SourceDetails& details,
                      std::string& error) {
    // fileBytes is stored before opening, so it is set even when opening fails.
    details.fileBytes = FileSizeOf(path);
    FilePtr file = OpenFile(path, "rb");
    if (!file || details.fileBytes < 0) {
        error = OpenErrorText();
        return false;
    }
    const RasterHeaderInspection inspection = InspectRasterHeader(file.get(), details.fileBytes);
    header = inspection.header;
    const long long n = inspection.bytesRead;
    // This case returns before typeCode is set, because no code could be read; every later status
    // has a code to report.
    if (inspection.status == RasterHeaderStatus::TooShortForCode) {
        error = "too short for a raster file (" + FormatInt(n) + " bytes)";
        return false;
    }
    details.typeCode = inspection.storedCode;
    switch (inspection.status) {
        case RasterHeaderStatus::UnknownCode:
            error = "type code " + FormatInt(inspection.storedCode) +
                    " is not a raster type code fda reads (200 to 203, 210, 300 to 303)";
            return false;
        case RasterHeaderStatus::TooShortForHeader:
            error = "too short for the header of a raster file (" + FormatInt(n) + " bytes)";
            return false;
        case RasterHeaderStatus::NotIndexable:
            error = TooBigText(header.w, header.h, header.z, header.IsPlanar());
            return false;
        default:
            break;
    }
    // IndexableCount has a value here because NotIndexable has already returned above.
    details.dataBytes = std::int64_t{*header.IndexableCount()} * header.SampleBytes();
    if (inspection.status == RasterHeaderStatus::ShortData) {
        // `have` is the byte count after the header, set against the announced dataBytes in the
        // message.
        const std::int64_t have = details.fileBytes - header.HeaderBytes();
        error = "the header announces " +
                DimsText(header.w, header.h, header.z, header.IsPlanar()) + " samples (" +
                FormatInt(details.dataBytes) + " bytes after the header) but the file holds " +
                FormatInt(have);
        return false;
    }
    return true;
}

bool ReadRasterFile(const std::string& path, Volume& out, SourceDetails& details,
                    std::string& error) {
    RasterHeader header;
    if (!ReadRasterHeader(path, header, details, error)) {
        return false;
    }
    bool loaded = false;
    // As in RasterSampleType, the code's last two digits choose the loader; remainder 10 is loaded
    // as unsigned bytes like remainder 0.
    switch (static_cast<int>(header.code) % 100) {
        case 0:
        case 10:
            loaded = LoadRasterSamples<unsigned char>(path, header.IsPlanar(), out);
            break;
        case 1:
            loaded = LoadRasterSamples<int>(path, header.IsPlanar(), out);
            break;
        case 2:
            loaded = LoadRasterSamples<float>(path, header.IsPlanar(), out);
            break;
        case 3:
            loaded = LoadRasterSamples<double>(path, header.IsPlanar(), out);
            break;
        default:
            break;
    }
    if (!loaded) {
        error = "the samples cannot be read";
        return false;
    }
    if (header.code == RasterTypeCode::Colour2D) {
        details.note = "colour raster, read as the grey mean of its planes";
    }
    return true;
}

bool WriteRasterFile(Volume& volume, const std::string& path, std::string& error) {
    // Rejected up front so that the caller gets a specific message, not the generic write error
    // below.
    if (volume.Type() == SampleType::U16) {
        error = "u16 samples have no raster type code";
        return false;
    }
    const bool saved = std::visit(
        [&](auto& r) {
            using T = std::remove_cvref_t<decltype(r(0))>;
            if constexpr (std::is_same_v<T, std::uint16_t>) {
                return false;
            } else {
                return SaveRasterSamples(r, volume.isPlanar, path);
            }
        },
        volume.samples);
    if (!saved) {
        error = "cannot be written: " + SystemErrorText();
    }
    return saved;
}

bool ReadRaw(const std::string& path, const RawLayout& layout, Volume& out, SourceDetails& details,
             std::string& error) {
    // A missing depth (z == 0) means a 2D plane; width, height and type are required.
    if (layout.w <= 0 || layout.h <= 0 || !layout.type) {
        error = "raw files need --size WxHxZ and --type u8|u16|i32|f32|f64";
        return false;
    }
    const bool isPlanar = layout.z == 0;
    const int z = isPlanar ? 1 : layout.z;
    if (!IndexableCount({layout.w, layout.h, z})) {
        error = TooBigText(layout.w, layout.h, z, isPlanar);
        return false;
    }
    const StoredType stored = StoredTypeOf(*layout.type, layout.order);
    const std::int64_t size = FileSizeOf(path);
    // The product is formed in 64 bits after IndexableCount has bounded the sample count; for
    // example 512 x 512 x 10 u16 samples need 5,242,880 bytes.
    const std::int64_t need = std::int64_t{layout.w} * layout.h * z * stored.bytes;
    if (size < 0) {
        error = OpenErrorText();
        return false;
    }
    // Raw files must match exactly, since without a header a wrong --size or --type is the likely
    // cause of any difference.
    if (size != need) {
        error = "holds " + FormatInt(size) + " bytes, but " +
                DimsText(layout.w, layout.h, z, isPlanar) + " " +
                std::string(SampleTypeName(*layout.type)) + " samples take " + FormatInt(need) +
                "; check --size and --type";
        return false;
    }
    ResizeVolume(out, *layout.type, layout.w, layout.h, z);
    out.isPlanar = isPlanar;
    return ReadSamplesAt(path, 0, stored, out, details, error);
}

bool WriteRaw(const Volume& volume, const std::string& path, std::endian order,
              std::string& error) {
    // The samples are written with no header in the requested byte order; CloseWrittenFile is the
    // last step, so its error can fail the write.
    FilePtr file = OpenFile(path, "wb");
    if (!file) {
        error = OpenErrorText();
        return false;
    }
    if (!WriteStoredSamples(file.get(), volume, order, error)) {
        return false;
    }
    return CloseWrittenFile(file, error);
}

bool ReadNpy(const std::string& path, Volume& out, SourceDetails& details, std::string& error) {
    FilePtr file = OpenFile(path, "rb");
    if (!file) {
        error = OpenErrorText();
        return false;
    }
    // Version 1 has a 10-byte preamble (magic, two version bytes, 2-byte length); versions 2 and 3
    // need 12 bytes for a 4-byte length.
    unsigned char start[12] = {};
    const std::size_t n = std::fread(start, 1, sizeof start, file.get());
    if (n < 10 || !std::equal(kNpyMagic.begin(), kNpyMagic.end(), start)) {
        error = "not a NumPy array file (no \\x93NUMPY signature)";
        return false;
    }
    const int major = start[6];
    std::int64_t headerLength = 0;
    std::int64_t headerStart = 0;
    if (major == 1) {
        // Little-endian 16-bit length; for example bytes 76 00 give a 118-byte header.
        headerLength = start[8] | start[9] << 8;
        headerStart = 10;
    } else if (major == 2 || major == 3) {
        if (n < 12) {
            error = "the NumPy header is cut short";
            return false;
        }
        headerLength = LittleInt32(start + 8);
        headerStart = 12;
    } else {
        error = "NumPy format version " + FormatInt(major) + " is not supported";
        return false;
    }
    // The 1 MiB cap bounds the header buffer allocated below before anything is read into it.
    if (headerLength <= 0 || headerLength > (1 << 20) ||
        std::fseek(file.get(), static_cast<long>(headerStart), SEEK_SET) != 0) {
        error = "the NumPy header is damaged";
        return false;
    }
    std::string header(static_cast<std::size_t>(headerLength), '\0');
    if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
        error = "the NumPy header is cut short";
        return false;
    }
    StoredType stored;
    const std::string_view descr = NpyValue(header, "descr");
    if (!ParseNpyDescr(descr, stored)) {
        error = "the array's dtype " + std::string(descr.substr(0, descr.find(','))) +
                " is not supported (booleans, integers and floating point only)";
        return false;
    }
    if (NpyValue(header, "fortran_order").starts_with("True")) {
        error =
            "the array is in Fortran order; save it in C order "
            "(numpy.ascontiguousarray)";
        return false;
    }
    std::vector<std::int64_t> shape;
    // NumPy lists the slowest axis first, so the last entry is the width and the one before it the
    // height.
    if (!ParseNpyShape(NpyValue(header, "shape"), shape) || shape.size() < 2 || shape.size() > 3) {
        error = "the array must have 2 dimensions (H, W) or 3 (Z, H, W)";
        return false;
    }
    const bool isPlanar = shape.size() == 2;
    const std::int64_t w = shape.back();
    const std::int64_t h = shape[shape.size() - 2];
    const std::int64_t z = isPlanar ? 1 : shape[0];
    if (!IndexableCount({w, h, z})) {
        error = TooBigText(w, h, z, isPlanar);
        return false;
    }
    const std::int64_t dataStart = headerStart + headerLength;
    const std::int64_t need = w * h * z * stored.bytes;
    const std::int64_t size = FileSizeOf(path);
    // The data size must match exactly. When FileSizeOf fails, the difference does not equal
    // `need` and the read stops here.
    if (size - dataStart != need) {
        error = ShortFileText(size - dataStart, need);
        return false;
    }
    // The header handle is closed because ReadSamplesAt reopens the file itself.
    file.reset();
    ResizeVolume(out, ReceivingType(stored), static_cast<int>(w), static_cast<int>(h),
                 static_cast<int>(z));
    out.isPlanar = isPlanar;
    return ReadSamplesAt(path, dataStart, stored, out, details, error);
}

bool WriteNpy(const Volume& volume, const std::string& path, std::string& error) {
    std::string header = "{'descr': '";
    header += NpyDescr(volume.Type());
    header += "', 'fortran_order': False, 'shape': (";
    if (!volume.isPlanar) {
        header += FormatInt(volume.Z());
        header += ", ";
    }
    header += FormatInt(volume.H());
    header += ", ";
    header += FormatInt(volume.W());
    header += "), }";
    // Magic, version, length, dictionary, padding and a final line feed fill a multiple of
    // 64 bytes, so that the samples start aligned.
    const std::size_t unpadded = 10 + header.size() + 1;
    header.append((64 - unpadded % 64) % 64, ' ');
    header += '\n';
    std::string start(kNpyMagic.begin(), kNpyMagic.end());
    start += '\x01';
    start += '\x00';
    // Version 1 stores the header length in two little-endian bytes, low byte first.
    start += static_cast<char>(header.size() & 0xFFu);
    start += static_cast<char>((header.size() >> 8) & 0xFFu);
    FilePtr file = OpenFile(path, "wb");
    if (!file) {
        error = OpenErrorText();
        return false;
    }
    const std::string all = start + header;
    if (std::fwrite(all.data(), 1, all.size(), file.get()) != all.size()) {
        error = "write error: " + SystemErrorText();
        return false;
    }
    if (!WriteStoredSamples(file.get(), volume, std::endian::little, error)) {
        return false;
    }
    return CloseWrittenFile(file, error);
}

bool ReadMetaImage(const std::string& path, Volume& out, SourceDetails& details,
                   std::string& error) {
    MetaImageFields fields;
    std::int64_t localOffset = 0;
    {
        FilePtr file = OpenFile(path, "rb");
        if (!file) {
            error = OpenErrorText();
            return false;
        }
        if (!ParseMetaImageHeader(file.get(), fields, localOffset, error)) {
            return false;
        }
    }
    if (fields.objectType != "Image") {
        error = "ObjectType is " + fields.objectType + ", not Image";
        return false;
    }
    // DimSize must list exactly NDims sizes, in the order width, height and then depth.
    if ((fields.nDims != 2 && fields.nDims != 3) ||
        fields.dimSize.size() != static_cast<std::size_t>(fields.nDims)) {
        error = "NDims must be 2 or 3, with as many DimSize values";
        return false;
    }
    if (!fields.elementType) {
        error = "ElementType '" + fields.elementTypeName + "' is not supported";
        return false;
    }
    if (fields.channels != 1) {
        error = "only one channel per element is supported";
        return false;
    }
    if (fields.isCompressed) {
        error = "compressed MetaImage data is not supported; save it uncompressed";
        return false;
    }
    if (!fields.isBinary) {
        error = "text MetaImage data is not supported; save it as binary data";
        return false;
    }
    // "LIST" and file-name patterns containing '%' both spread the samples over several files,
    // which this reader does not follow.
    if (fields.dataFile == "LIST" || fields.dataFile.find('%') != std::string::npos) {
        error = "data split over several files is not supported";
        return false;
    }
    const bool isPlanar = fields.nDims == 2;
    const std::int64_t w = fields.dimSize[0];
    const std::int64_t h = fields.dimSize[1];
    const std::int64_t z = isPlanar ? 1 : fields.dimSize[2];
    if (!IndexableCount({w, h, z})) {
        error = TooBigText(w, h, z, isPlanar);
        return false;
    }
    StoredType stored = *fields.elementType;
    // The MSB flag alone sets the byte order, overriding the little-endian default from
    // MetaElementType.
    stored.order = fields.isMsb ? std::endian::big : std::endian::little;
    const std::int64_t need = w * h * z * stored.bytes;

    std::string dataPath = path;
    std::int64_t offset = localOffset;
    // In a LOCAL file the samples follow the header, plus any positive HeaderSize. For an external
    // file the offset counts from that file's start, and a HeaderSize of -1 counts as 0 until it
    // is handled below.
    if (fields.dataFile == "LOCAL") {
        if (fields.headerSize > 0) {
            offset += fields.headerSize;
        }
    } else {
        fs::path data(fields.dataFile);
        if (data.is_relative()) {
            // A relative data file name is resolved against the header's folder, not the working
            // directory.
            data = fs::path(path).parent_path() / data;
        }
        dataPath = data.string();
        offset = std::max<std::int64_t>(0, fields.headerSize);
        std::error_code ec;
        if (!fs::exists(dataPath, ec)) {
            error = "its data file '" + dataPath + "' does not exist";
            return false;
        }
    }
    if (fields.headerSize == -1) {
        // For example, with a 1000-byte data file and 800 bytes needed, reading starts at byte
        // 200.
        offset = FileSizeOf(dataPath) - need;  // the samples are the last bytes of the file
        if (offset < 0) {
            error = ShortFileText(FileSizeOf(dataPath), need);
            return false;
        }
    }
    ResizeVolume(out, ReceivingType(stored), static_cast<int>(w), static_cast<int>(h),
                 static_cast<int>(z));
    out.isPlanar = isPlanar;
    if (dataPath != path) {
        details.note = "samples in " + dataPath + " from byte " + FormatInt(offset);
    }
    return ReadSamplesAt(dataPath, offset, stored, out, details, error);
}

bool WriteMetaImage(const Volume& volume, const std::string& headerPath,
                    const std::string& dataPath, const std::string& dataFileName,
                    std::string& error) {
    // An empty dataPath selects a single file with a LOCAL header and the samples appended.
    // Otherwise the header names dataFileName, and the samples go to dataPath as raw little-endian
    // data.
    const bool isLocal = dataPath.empty();
    const std::string header =
        MetaImageHeaderText(volume.Type(), volume.isPlanar, volume.W(), volume.H(), volume.Z(), 0,
                            isLocal ? std::string("LOCAL") : dataFileName);
    FilePtr file = OpenFile(headerPath, "wb");
    if (!file) {
        error = OpenErrorText();
        return false;
    }
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) {
        error = "write error: " + SystemErrorText();
        return false;
    }
    if (isLocal) {
        if (!WriteStoredSamples(file.get(), volume, std::endian::little, error)) {
            return false;
        }
        return CloseWrittenFile(file, error);
    }
    // The header file is closed, and its close error checked, before the separate data file is
    // written.
    if (!CloseWrittenFile(file, error)) {
        return false;
    }
    return WriteRaw(volume, dataPath, std::endian::little, error);
}

// Builds a header that describes an existing raster file in place. Setting HeaderSize to the
// raster's header bytes makes MetaImage readers skip that header and find the samples. The text is
// returned in `header`, and nothing is written.
bool RasterMetaImageHeader(const std::string& rasterPath, const std::string& dataFileName,
                           std::string& header, std::string& error) {
    RasterHeader raster;
    SourceDetails details;
    if (!ReadRasterHeader(rasterPath, raster, details, error)) {
        return false;
    }
    // Checked before RasterSampleType is dereferenced below, because a colour raster keeps its
    // planes separately and has no single MetaImage element layout.
    if (raster.code == RasterTypeCode::Colour2D) {
        error = "a colour raster's separate planes cannot be described by a MetaImage header";
        return false;
    }
    header = MetaImageHeaderText(*RasterSampleType(raster.code), raster.IsPlanar(), raster.w,
                                 raster.h, raster.z, raster.HeaderBytes(), dataFileName);
    return true;
}

}  // namespace tort
