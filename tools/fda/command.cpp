#include "tools/fda/command.h"

#include <charconv>
#include <cstdio>

#include "io/text_format.h"

namespace tort {

Failure Usage(const CommandSpec& spec, const std::string& what) {
    return {"fda " + std::string(spec.name) + ": " + what + " (see fda " + std::string(spec.name) +
                " --help)",
            kFdaUsage};
}

Failure Fail(const std::string& message) { return {"fda: " + message, kFdaFailed}; }

Failure FileFailure(const std::string& file, const std::string& what) {
    return Fail(file + ": " + what);
}

std::optional<Failure> ParseArgs(const std::vector<std::string>& words, const CommandSpec& spec,
                                 Args& args) {
    std::set<std::string, std::less<>> valueOptions = spec.valueOptions;
    if (spec.acceptsRaw) {
        valueOptions.insert({"--size", "--type", "--endian"});
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--help" || word == "-h") {
            args.help = true;
            return std::nullopt;
        }
        if (word == "--force") {
            args.force = true;
            continue;
        }
        if (spec.flags.count(word) != 0) {
            args.flags.insert(word);
            continue;
        }
        if (word.size() > 1 && word[0] == '-') {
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

std::optional<Failure> ParseSeed(const CommandSpec& spec, const Args& args, std::uint64_t& seed) {
    if (const std::string* text = args.Value("--seed")) {
        const std::optional<std::uint64_t> s = ParseUnsigned(*text);
        if (!s) {
            return Usage(spec, "--seed '" + *text + "' is not a non-negative integer");
        }
        seed = *s;
    }
    return std::nullopt;
}

Overwrite OverwriteOf(const Args& args) {
    return args.force ? Overwrite::Replace : Overwrite::Refuse;
}

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

}  // namespace tort
