#include "tools/fda/formats/npy.h"

#include <algorithm>
#include <vector>

#include "io/raster_header.h"
#include "io/text_format.h"
#include "tools/fda/formats/stored_samples.h"

namespace tort {
namespace {

// The text following `'key':` in a header dictionary, with blanks skipped; empty when the key
// is missing.
std::string_view NpyValue(std::string_view header, std::string_view key) {
    for (const char quote : {'\'', '"'}) {
        std::string pattern(1, quote);  // built in steps: g++ 12 false -Wrestrict otherwise
        pattern += key;
        pattern += quote;
        const std::size_t at = header.find(pattern);
        if (at == std::string_view::npos) {
            continue;
        }
        std::size_t p = at + pattern.size();
        while (p < header.size() && (header[p] == ' ' || header[p] == ':')) {
            ++p;
        }
        return header.substr(p);
    }
    return {};
}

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
    const std::optional<int> bytes = ParseInt32(descr.substr(p + 1));
    if (!bytes || descr.substr(p + 1).find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    stored.bytes = *bytes;
    return IsReadable(stored);
}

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

}  // namespace

bool ReadNpy(const std::string& path, Volume& out, SourceDetails& details, std::string& error) {
    FilePtr file = OpenFile(path, "rb");
    if (!file) {
        error = OpenErrorText();
        return false;
    }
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
        headerLength = start[8] | start[9] << 8;
        headerStart = 10;
    } else if (major == 2 || major == 3) {
        if (n < 12) {
            error = "the NumPy header is cut short";
            return false;
        }
        headerLength = DecodeLittleEndianInt32(start + 8);
        headerStart = 12;
    } else {
        error = "NumPy format version " + FormatInt(major) + " is not supported";
        return false;
    }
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
    if (size - dataStart != need) {
        error = ShortFileText(size - dataStart, need);
        return false;
    }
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

}  // namespace tort
