#include "io/parameter_file.h"

#include <array>

#include "io/input_file.h"
#include "io/number_text.h"

namespace tort {
namespace {

// Collects the elements of one name in document order (a depth-first walk).
class TagCollector : public pugi::xml_tree_walker {
public:
    TagCollector(std::string_view name, std::vector<pugi::xml_node>& out)
        : name_(name), out_(out) {}
    bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_element && name_ == node.name()) {
            out_.push_back(node);
        }
        return true;
    }

private:
    std::string_view name_;
    std::vector<pugi::xml_node>& out_;
};

}  // namespace

std::vector<pugi::xml_node> GetTag(const pugi::xml_document& doc, std::string_view tagName) {
    std::vector<pugi::xml_node> found;
    TagCollector collector(tagName, found);
    // traverse() takes a mutable walker but does not modify the document.
    const_cast<pugi::xml_document&>(doc).traverse(collector);
    return found;
}

std::string GetAttribute(const pugi::xml_node& elem, std::string_view attributeName) {
    if (!elem) {
        return {};
    }
    const std::string name(attributeName);
    const pugi::xml_attribute attribute = elem.attribute(name.c_str());
    return attribute ? std::string(attribute.value()) : std::string();
}

std::string GetStrFromTagAttribute(const pugi::xml_document& doc, std::string_view tagName,
                                   std::string_view attributeName) {
    const std::vector<pugi::xml_node> elements = GetTag(doc, tagName);
    return elements.empty() ? std::string() : GetAttribute(elements.front(), attributeName);
}

int GetIntFromTagAttribute(const pugi::xml_document& doc, std::string_view tagName,
                           std::string_view attributeName) {
    return ParseInt32(GetStrFromTagAttribute(doc, tagName, attributeName)).value_or(0);
}

bool GetBoolFromTagAttribute(const pugi::xml_document& doc, std::string_view tagName,
                             std::string_view attributeName) {
    return GetStrFromTagAttribute(doc, tagName, attributeName) == "true";
}

bool LoadParameterDocument(const std::string& path, pugi::xml_document& doc) {
    // Read through the non-blocking opener: a FIFO, a device or a folder at the name reads as
    // a file that cannot be loaded instead of hanging or asking for absurd amounts of memory.
    std::string bytes;
    std::string error;
    if (!ReadRegularFile(path, kMaxParameterFileBytes, bytes, error)) {
        doc.reset();
        return false;
    }
    const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size());
    if (!result) {
        doc.reset();
        return false;
    }
    return true;
}

RunSettings ReadRunSettings(const pugi::xml_document& doc) {
    constexpr std::string_view kValue = "Value";
    RunSettings s;
    s.IN = GetStrFromTagAttribute(doc, "IN", kValue);
    s.FileName = GetStrFromTagAttribute(doc, "FileName", kValue);
    s.IN2 = GetStrFromTagAttribute(doc, "IN2", kValue);
    s.Plan3D = GetIntFromTagAttribute(doc, "Plan3D", kValue);
    s.Axe3D = GetIntFromTagAttribute(doc, "Axe3D", kValue);
    s.img = GetBoolFromTagAttribute(doc, "img", kValue);
    s.center = GetBoolFromTagAttribute(doc, "center", kValue);
    s.proj = GetBoolFromTagAttribute(doc, "proj", kValue);
    s.distTorPair = GetBoolFromTagAttribute(doc, "distTorPair", kValue);
    s.savePerPts = GetBoolFromTagAttribute(doc, "savePerPts", kValue);
    s.Tor3DMapS = GetBoolFromTagAttribute(doc, "Tor3DMapS", kValue);
    s.FileDirSave = GetStrFromTagAttribute(doc, "FileDirSave", kValue);
    s.path = GetBoolFromTagAttribute(doc, "path", kValue);
    s.OUTPREV = GetStrFromTagAttribute(doc, "OUTPREV", kValue);
    s.Export = GetStrFromTagAttribute(doc, "Export", kValue);
    s.OUT = GetStrFromTagAttribute(doc, "OUT", kValue);
    return s;
}

std::vector<UnclearBoolean> UnclearBooleans(const pugi::xml_document& doc) {
    constexpr std::array<std::string_view, 7> kBooleans = {
        "img", "center", "proj", "distTorPair", "savePerPts", "Tor3DMapS", "path"};
    std::vector<UnclearBoolean> unclear;
    for (const std::string_view tag : kBooleans) {
        const std::vector<pugi::xml_node> elements = GetTag(doc, tag);
        if (elements.empty()) {
            continue;
        }
        const pugi::xml_attribute value = elements.front().attribute("Value");
        if (!value) {
            continue;
        }
        const std::string_view text = value.value();
        if (text != "true" && text != "false") {
            unclear.push_back({std::string(tag), std::string(text)});
        }
    }
    return unclear;
}

}  // namespace tort
