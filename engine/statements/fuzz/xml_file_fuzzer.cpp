// The XML file reader and writer: any bytes are loaded, walked by a path of names taken from
// the document, edited and written; whatever is written must load again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "statements/XmlFile.h"

using namespace tarvex::xml;

namespace {

// The names of the first element at each level, then a new level.
std::vector<std::string> PathOf(const pugi::xml_document& doc, size_t depth, bool newLevel) {
    std::vector<std::string> levels;
    pugi::xml_node node = doc.document_element();
    while (node && levels.size() < depth) {
        levels.push_back(node.name());
        node = node.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
    }
    if (newLevel || levels.empty()) levels.push_back("added");
    return levels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0], shape = data[1];
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const bool preserve = options & 0x08;
    const int32_t format = (options & 0x10) ? 1 : 0;

    TXmlFile file;
    try {
        LoadXml(file, bytes, preserve);
    } catch (const EXmlFileError&) {
        return 0;
    }
    bool strict = true;
    try {
        RequireWellFormed(bytes);
    } catch (const EXmlFileError&) {
        strict = false;
    }
    const std::vector<std::string> levels = PathOf(file.doc, 1 + (shape & 3), shape & 4);
    (void)FindXmlSetting(file.doc, levels, "");
    (void)FindXmlSetting(file.doc, levels, "a");

    TXmlEdit edit;
    edit.levels = levels;
    edit.operation = XmlOperation(options & 7);
    edit.allMatches = options & 0x20;
    if (shape & 8) edit.text = "t\xC3\xA9\xE2\x82\xAC\r\nx";
    if (shape & 16) edit.attributes.emplace_back("a", "v<&\"\xF0\x9F\x98\x80");
    if (shape & 32) edit.attributes.emplace_back("b", "");
    if (!ApplyXmlEdit(file.doc, edit)) return 0;

    std::string saved;
    try {
        saved = SaveXml(file, format);
    } catch (const EXmlFileError&) {
        return 0;  // a name or comment its encoding cannot hold
    }
    TXmlFile again;
    try {
        LoadXml(again, saved, preserve);
    } catch (const EXmlFileError&) {
        // Names come from the document itself, so what was written must load again.
        __builtin_trap();
    }
    // A strictly well-formed document stays so through an edit whose texts hold only
    // characters XML allows: references it did not touch are written as they were.
    if (strict) {
        try {
            RequireWellFormed(saved);
        } catch (const EXmlFileError&) {
            __builtin_trap();
        }
    }
    return 0;
}
