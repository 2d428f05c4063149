#include "io/formats/npy.h"

#include <algorithm>
#include <vector>

#include "io/formats/stored_samples.h"
#include "io/number_text.h"
#include "io/raster_header.h"
#include "io/text_format.h"

namespace tort {
namespace {

// The header dictionary of a NumPy file, read as numpy reads it (a Python literal of exactly
// the keys 'descr', 'fortran_order' and 'shape'): each key once, values a string, True or
// False, and a tuple of integers.
struct NpyHeader {
    std::string descr;
    bool isFortranOrder = false;
    std::vector<std::int64_t> shape;
};

class NpyHeaderParser {
public:
    explicit NpyHeaderParser(std::string_view text) : text_(text) {}

    bool Parse(NpyHeader& header, std::string& error) {
        SkipBlanks();
        if (!Take('{')) {
            error = "the NumPy header is not a dictionary";
            return false;
        }
        bool seenDescr = false;
        bool seenOrder = false;
        bool seenShape = false;
        SkipBlanks();
        while (!Take('}')) {
            std::string key;
            if (!ReadString(key)) {
                error = "the NumPy header holds a key that is not a quoted string";
                return false;
            }
            SkipBlanks();
            if (!Take(':')) {
                error = "the NumPy header lacks ':' after the key '" + key + "'";
                return false;
            }
            SkipBlanks();
            bool* seen = key == "descr"           ? &seenDescr
                         : key == "fortran_order" ? &seenOrder
                         : key == "shape"         ? &seenShape
                                                  : nullptr;
            if (seen == nullptr) {
                error = "the NumPy header holds the unknown key '" + key +
                        "' (numpy accepts only 'descr', 'fortran_order' and 'shape')";
                return false;
            }
            if (*seen) {
                error = "the NumPy header repeats the key '" + key + "'";
                return false;
            }
            *seen = true;
            bool valueRead = false;
            if (key == "descr") {
                valueRead = ReadString(header.descr);
            } else if (key == "fortran_order") {
                valueRead = ReadBool(header.isFortranOrder);
            } else {
                valueRead = ReadShape(header.shape);
            }
            if (!valueRead) {
                error = "the NumPy header's value of '" + key + "' cannot be read" +
                        (key == "descr" ? " (structured dtypes are not supported)" : "");
                return false;
            }
            SkipBlanks();
            if (Take(',')) {
                SkipBlanks();
            } else if (Peek() != '}') {
                error = "the NumPy header lacks ',' or '}' after the value of '" + key + "'";
                return false;
            }
        }
        SkipBlanks();
        if (at_ != text_.size()) {
            error = "the NumPy header holds text after its dictionary";
            return false;
        }
        if (!seenDescr || !seenOrder || !seenShape) {
            error = std::string("the NumPy header lacks the key '") +
                    (!seenDescr   ? "descr"
                     : !seenOrder ? "fortran_order"
                                  : "shape") +
                    "'";
            return false;
        }
        return true;
    }

private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c || at_ >= text_.size()) {
            return false;
        }
        ++at_;
        return true;
    }
    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool ReadString(std::string& out) {
        const char quote = Peek();
        if (quote != '\'' && quote != '"') {
            return false;
        }
        const std::size_t end = text_.find(quote, at_ + 1);
        if (end == std::string_view::npos) {
            return false;
        }
        out = std::string(text_.substr(at_ + 1, end - at_ - 1));
        if (out.find('\\') != std::string::npos) {
            return false;  // escapes never occur in the keys and dtypes read here
        }
        at_ = end + 1;
        return true;
    }
    bool ReadBool(bool& out) {
        for (const auto& [word, value] : {std::pair<std::string_view, bool>{"True", true},
                                          std::pair<std::string_view, bool>{"False", false}}) {
            if (text_.substr(at_).starts_with(word)) {
                at_ += word.size();
                out = value;
                return true;
            }
        }
        return false;
    }
    bool ReadShape(std::vector<std::int64_t>& shape) {
        if (!Take('(')) {
            return false;
        }
        SkipBlanks();
        while (!Take(')')) {
            std::int64_t value = 0;
            std::size_t digits = 0;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                if (value > (std::int64_t{1} << 53)) {
                    return false;
                }
                value = value * 10 + (text_[at_] - '0');
                ++at_;
                ++digits;
            }
            if (digits == 0) {
                return false;
            }
            Take('L');  // written by Python 2
            shape.push_back(value);
            SkipBlanks();
            if (Take(',')) {
                SkipBlanks();
            } else if (Peek() != ')') {
                return false;
            }
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

bool ParseNpyDescr(std::string_view descr, StoredType& stored) {
    if (descr.size() < 2) {
        return false;
    }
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
    // The header ends with a line feed and may be padded with blanks before it.
    NpyHeader fields;
    if (!NpyHeaderParser(header).Parse(fields, error)) {
        return false;
    }
    StoredType stored;
    if (!ParseNpyDescr(fields.descr, stored)) {
        error = "the array's dtype '" + fields.descr +
                "' is not supported (booleans, integers and floating point only)";
        return false;
    }
    if (fields.isFortranOrder) {
        error =
            "the array is in Fortran order; save it in C order "
            "(numpy.ascontiguousarray)";
        return false;
    }
    const std::vector<std::int64_t>& shape = fields.shape;
    if (shape.size() < 2 || shape.size() > 3) {
        error = "the array has " + FormatInt(static_cast<long long>(shape.size())) +
                " dimensions; it must have 2 (H, W) or 3 (Z, H, W)";
        return false;
    }
    const bool isPlanar = shape.size() == 2;
    const std::int64_t w = shape.back();
    const std::int64_t h = shape[shape.size() - 2];
    const std::int64_t z = isPlanar ? 1 : shape[0];
    if (w == 0 || h == 0 || z == 0) {
        error = EmptyImageText(w, h, z, isPlanar);
        return false;
    }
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
