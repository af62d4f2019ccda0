#include "statements/XmlFile.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

#include "rtl/utf8.h"

namespace tarvex::xml {

namespace {

// Texts and attribute values are kept as they are written, references unexpanded, and the
// document is saved without escaping again: an entity reference the edit does not touch
// (one the document type declares, say) is written back as it was. What this file reads from
// a value it unescapes itself, and what it puts into one it escapes itself.
constexpr unsigned kLoadOptions = pugi::parse_full & ~pugi::parse_escapes;

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsUtf8Name(std::string_view name) { return name.empty() || SameAscii(name, "utf-8") || SameAscii(name, "utf8"); }

// The 16-bit encodings, by the names a declaration gives them: little-endian unless it says
// big-endian.
bool IsUtf16Name(std::string_view name, bool* bigEndian) {
    *bigEndian = SameAscii(name, "utf-16be");
    return *bigEndian || SameAscii(name, "utf-16") || SameAscii(name, "utf-16le") || SameAscii(name, "unicode");
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value a written text or attribute value stands for: the five predefined entities and
// character references replaced; a reference to another entity stays as it is written.
std::string Unescape(std::string_view raw) {
    static const std::pair<std::string_view, char> kPredefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const size_t end = raw[i] == '&' ? raw.find(';', i + 1) : std::string_view::npos;
        if (end == std::string_view::npos) {
            out += raw[i];
            continue;
        }
        const std::string_view name = raw.substr(i + 1, end - i - 1);
        bool done = false;
        for (const auto& [entity, c] : kPredefined)
            if (name == entity) {
                out += c;
                done = true;
            }
        if (!done && name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            char32_t cp = 0;
            bool valid = !digits.empty() && digits.size() <= 8;
            for (const char d : digits) {
                const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                              : hex && std::isxdigit(static_cast<unsigned char>(d))
                                  ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                                  : -1;
                if (v < 0) valid = false;
                else cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
            }
            if (valid && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                rtl::AppendUtf8(out, static_cast<uint32_t>(cp));
                done = true;
            }
        }
        if (!done) {
            out += raw[i];
            continue;
        }
        i = end;
    }
    return out;
}

// A value's written form in character data: markup characters as entities. Characters XML
// does not allow stay as they are, so that the strict check refuses the document.
std::string EscapeText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The written form in an attribute value between double quotes; tabs and line ends as
// references, which a reader's attribute normalisation would otherwise turn into spaces.
std::string EscapeAttribute(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else if (c == '\t') out += "&#9;";
        else if (c == '\n') out += "&#10;";
        else if (c == '\r') out += "&#13;";
        else out += c;
    }
    return out;
}

// Attribute values come from the file in single or double quotes and are written between
// double quotes: a double quote in a value is written as its entity.
void QuoteRawAttributes(pugi::xml_node root) {
    for (pugi::xml_node node = root.first_child(); node;) {
        for (pugi::xml_attribute attribute : node.attributes())
            if (std::strchr(attribute.value(), '"')) {
                std::string value;
                for (const char* c = attribute.value(); *c; ++c) {
                    if (*c == '"') value += "&quot;";
                    else value += *c;
                }
                attribute.set_value(value.c_str());
            }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling() && node != root) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

// The encoding named in an XML declaration at the start of `text`; empty when none.
std::string DeclaredEncoding(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !IsSpace(text[5])) return {};
    const size_t end = text.find("?>");
    const std::string_view decl = text.substr(0, end == std::string_view::npos ? text.size() : end);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < decl.size() && IsSpace(decl[at])) ++at;
    if (at >= decl.size() || decl[at] != '=') return {};
    ++at;
    while (at < decl.size() && IsSpace(decl[at])) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    const char quote = decl[at++];
    const size_t close = decl.find(quote, at);
    if (close == std::string_view::npos) return {};
    return std::string(decl.substr(at, close - at));
}

// An XML declaration of the pseudo-attributes the language has, each at most once and in its
// order: "version" ("1." and digits), "encoding" (a letter, then letters, digits, ".", "_" or
// "-"), "standalone" ("yes" or "no"). A declaration without a version is taken, as readers
// do. The parser takes any attributes there, and a value holding "?>" would end the
// declaration early once written back.
bool IsWellFormedDeclaration(const pugi::xml_node& declaration) {
    static const char* const kNames[] = {"version", "encoding", "standalone"};
    size_t next = 0;
    for (const pugi::xml_attribute attribute : declaration.attributes()) {
        const std::string_view name = attribute.name(), value = attribute.value();
        while (next < 3 && name != kNames[next]) ++next;
        if (next == 3) return false;
        if (next == 0) {
            if (value.size() < 3 || value.substr(0, 2) != "1." ||
                value.find_first_not_of("0123456789", 2) != std::string_view::npos)
                return false;
        } else if (next == 1) {
            if (value.empty() || !std::isalpha(static_cast<unsigned char>(value[0]))) return false;
            for (char c : value)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
        } else if (value != "yes" && value != "no") {
            return false;
        }
        ++next;
    }
    return true;
}

struct TIconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using TIconv = std::unique_ptr<void, TIconvCloser>;

TIconv OpenIconv(const std::string& to, const std::string& from) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) throw EXmlFileError("Unknown encoding: " + (IsUtf8Name(to) ? from : to));
    return TIconv(cd);
}

// The code point of the UTF-8 sequence at `at` and its length; false when no well-formed
// sequence (shortest form, no surrogate, at most U+10FFFF) starts there.
bool DecodeUtf8(std::string_view s, size_t at, char32_t* cp, size_t* length) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(at);
    const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return false;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80) return false;
        c = (c << 6) | (b(at + i) & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    *cp = c;
    *length = n;
    return true;
}

bool IsUtf8(std::string_view s) {
    for (size_t at = 0; at < s.size();) {
        if (static_cast<unsigned char>(s[at]) < 0x80) {
            ++at;
            continue;
        }
        char32_t cp = 0;
        size_t length = 0;
        if (!DecodeUtf8(s, at, &cp, &length)) return false;
        at += length;
    }
    return true;
}

// Marks the bytes of serialized XML at which a character reference may stand: character data
// and attribute values, not names, comments, CDATA sections, processing instructions or the
// document type.
std::vector<bool> ReferencePositions(std::string_view s) {
    enum class State { Text, Tag, Value, Comment, CData, Pi, Doctype } state = State::Text;
    std::vector<bool> allowed(s.size(), false);
    char quote = 0;
    int32_t depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (state) {
            case State::Text:
                if (c != '<') {
                    allowed[i] = true;
                } else if (s.substr(i, 4) == "<!--") {
                    state = State::Comment;
                    i += 3;
                } else if (s.substr(i, 9) == "<![CDATA[") {
                    state = State::CData;
                    i += 8;
                } else if (s.substr(i, 2) == "<?") {
                    state = State::Pi;
                    ++i;
                } else if (s.substr(i, 2) == "<!") {
                    state = State::Doctype;
                    depth = 0;
                } else {
                    state = State::Tag;
                }
                break;
            case State::Tag:
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = State::Value;
                } else if (c == '>') {
                    state = State::Text;
                }
                break;
            case State::Value:
                if (c == quote) state = State::Tag;
                else allowed[i] = true;
                break;
            case State::Comment:
                if (s.substr(i, 3) == "-->") {
                    state = State::Text;
                    i += 2;
                }
                break;
            case State::CData:
                if (s.substr(i, 3) == "]]>") {
                    state = State::Text;
                    i += 2;
                }
                break;
            case State::Pi:
                if (s.substr(i, 2) == "?>") {
                    state = State::Text;
                    ++i;
                }
                break;
            case State::Doctype:
                if (c == '[') ++depth;
                else if (c == ']') --depth;
                else if (c == '>' && depth <= 0) state = State::Text;
                break;
        }
    }
    return allowed;
}

// Converts with iconv. With `allowed` (output direction), a character the target cannot hold
// becomes a character reference where `allowed` marks it; anything else that does not convert
// raises EXmlFileError.
std::string Convert(const std::string& to, const std::string& from, std::string_view in,
                    const std::vector<bool>* allowed) {
    TIconv cd = OpenIconv(to, from);
    const auto handle = static_cast<iconv_t>(cd.get());
    std::string out(in.size() * 2 + 16, '\0');
    size_t used = 0;
    // Converts `size` bytes at `data` (or flushes the shift state with no data). Returns the
    // number of bytes taken: less than `size` only at a character that may be referenced,
    // which `base` (the offset of `data` in `in`) locates.
    const auto run = [&](const char* data, size_t size, size_t base) -> size_t {
        char* src = const_cast<char*>(data);
        size_t left = size;
        for (;;) {
            char* dst = out.data() + used;
            size_t room = out.size() - used;
            const size_t r = data ? iconv(handle, &src, &left, &dst, &room) : iconv(handle, nullptr, nullptr, &dst, &room);
            used = out.size() - room;
            if (r != static_cast<size_t>(-1)) return size;
            if (errno == E2BIG) {
                out.resize(out.size() * 2 + 16);
                continue;
            }
            const size_t at = base + static_cast<size_t>(src - data);
            if (data && errno == EILSEQ && allowed && at < allowed->size() && (*allowed)[at])
                return static_cast<size_t>(src - data);
            throw EXmlFileError("The text cannot be written as " + to);
        }
    };
    constexpr size_t kForeign = static_cast<size_t>(-1) / 2;
    size_t at = 0;
    while (at < in.size()) {
        at += run(in.data() + at, in.size() - at, at);
        if (at >= in.size()) break;
        size_t length = 0;
        char32_t cp = 0;
        if (!DecodeUtf8(in, at, &cp, &length)) throw EXmlFileError("The text cannot be written as " + to);
        const std::string reference = "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
        run(reference.data(), reference.size(), kForeign);
        at += length;
    }
    run(nullptr, 0, kForeign);
    out.resize(used);
    return out;
}

// An encoding in which markup is written as in ASCII, so that its declaration can be read
// before the encoding is known. Others (UTF-7, EBCDIC) are not read or written.
void RequireAsciiMarkup(const std::string& encoding) {
    static const std::string probe =
        "<?xml version=\"1.0\" encoding='x'?><!DOCTYPE [ ]><a b=\"&#;\"/>\t\r\n -_.:"
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (Convert(encoding, "UTF-8", probe, nullptr) != probe)
        throw EXmlFileError("Unsupported encoding: " + encoding);
}

std::string ElementText(const pugi::xml_node& element) {
    std::string text;
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_pcdata) text += Unescape(child.value());
        else if (child.type() == pugi::node_cdata) text += child.value();
    return text;
}

void SetElementText(pugi::xml_node element, const std::string& text) {
    for (pugi::xml_node child = element.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) element.remove_child(child);
        child = next;
    }
    element.prepend_child(pugi::node_pcdata).set_value(EscapeText(text).c_str());
}

std::string Replace(const std::string& text, char from, const std::string& to) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == from) out += to;
        else out += c;
    }
    return out;
}

// The children of `parent` that are elements named `name`, last first.
std::vector<pugi::xml_node> ElementsLastFirst(const pugi::xml_node& parent, const std::string& name) {
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node child = parent.last_child(); child; child = child.previous_sibling())
        if (child.type() == pugi::node_element && name == child.name()) found.push_back(child);
    return found;
}

pugi::xml_node FirstElement(const pugi::xml_node& parent, const std::string& name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && name == child.name()) return child;
    return {};
}

}  // namespace

std::string DetectEncoding(const std::string& bytes, bool* byteOrderMark) {
    bool bom = false;
    std::string encoding;
    const std::string_view s(bytes);
    if (s.substr(0, 3) == "\xEF\xBB\xBF") {
        bom = true;
        encoding = "UTF-8";
    } else if (s.substr(0, 2) == "\xFF\xFE" || s.substr(0, 4) == std::string_view("<\0?\0", 4)) {
        bom = s[0] != '<';
        encoding = "UTF-16LE";
    } else if (s.substr(0, 2) == "\xFE\xFF" || s.substr(0, 4) == std::string_view("\0<\0?", 4)) {
        bom = s[0] != '\0';
        encoding = "UTF-16BE";
    } else {
        encoding = DeclaredEncoding(s);
        if (encoding.empty()) encoding = "UTF-8";
    }
    if (byteOrderMark) *byteOrderMark = bom;
    return encoding;
}

namespace {

// The file's text as UTF-8, read in the encoding DetectEncoding names.
std::string DecodeToUtf8(const std::string& bytes, bool* bom, std::string* encodingOut) {
    const std::string encoding = DetectEncoding(bytes, bom);
    if (encodingOut) *encodingOut = encoding;
    bool big = false;
    if (IsUtf8Name(encoding)) {
        std::string utf8 = *bom ? bytes.substr(3) : bytes;
        if (!IsUtf8(utf8)) throw EXmlFileError("Not a well-formed XML file: not UTF-8 text");
        return utf8;
    }
    if (IsUtf16Name(encoding, &big))
        return Convert("UTF-8", big ? "UTF-16BE" : "UTF-16LE", std::string_view(bytes).substr(*bom ? 2 : 0), nullptr);
    RequireAsciiMarkup(encoding);
    return Convert("UTF-8", encoding, bytes, nullptr);
}

struct TExpatFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

void RequireWellFormed(const std::string& bytes) {
    bool bom = false;
    const std::string utf8 = DecodeToUtf8(bytes, &bom, nullptr);
    // The text is UTF-8 now whatever its declaration names: the parser is told so, which
    // takes precedence over the declaration.
    const std::unique_ptr<XML_ParserStruct, TExpatFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) throw EXmlFileError("Not a well-formed XML file: out of memory");
    if (utf8.size() > INT32_MAX) throw EXmlFileError("Not a well-formed XML file: too large");
    // A document without a root element (one the edit removed) is taken, as LoadXml takes it.
    if (XML_Parse(parser.get(), utf8.data(), static_cast<int>(utf8.size()), XML_TRUE) == XML_STATUS_ERROR &&
        XML_GetErrorCode(parser.get()) != XML_ERROR_NO_ELEMENTS)
        throw EXmlFileError(std::string("Not a well-formed XML file: ") +
                            XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                            std::to_string(XML_GetCurrentLineNumber(parser.get())));
}

void LoadXml(TXmlFile& file, const std::string& bytes, bool preserveWhiteSpace) {
    bool bom = false;
    std::string encoding;
    const std::string utf8 = DecodeToUtf8(bytes, &bom, &encoding);
    const unsigned options = kLoadOptions | (preserveWhiteSpace ? pugi::parse_ws_pcdata : 0u);
    const pugi::xml_parse_result result = file.doc.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
    if (!result && result.status != pugi::status_no_document_element)
        throw EXmlFileError(std::string("Not a well-formed XML file: ") + result.description());
    for (const pugi::xml_node node : file.doc.children())
        if (node.type() == pugi::node_declaration && !IsWellFormedDeclaration(node))
            throw EXmlFileError("Not a well-formed XML file: a malformed XML declaration");
    // The parser drops text beside the root and takes several roots: read as a fragment, the
    // document may hold outside its one root element only declarations, instructions,
    // comments, a document type and white space. A declaration, comments or instructions
    // without an element yet make a document without a root.
    pugi::xml_document probe;
    if (!probe.load_buffer(utf8.data(), utf8.size(), options | pugi::parse_fragment, pugi::encoding_utf8))
        throw EXmlFileError(std::string("Not a well-formed XML file: ") + result.description());
    int32_t elements = 0;
    for (const pugi::xml_node node : probe.children()) {
        const pugi::xml_node_type type = node.type();
        if ((type == pugi::node_element && ++elements > 1) || type == pugi::node_cdata ||
            (type == pugi::node_pcdata &&
             std::string_view(node.value()).find_first_not_of(" \t\r\n") != std::string_view::npos))
            throw EXmlFileError("Not a well-formed XML file: content outside the root element");
    }
    QuoteRawAttributes(file.doc);
    file.byteOrderMark = bom && IsUtf8Name(encoding);
    file.loadedEncoding = encoding;
}

std::string SaveXml(const TXmlFile& file, int32_t outputFormat) {
    const unsigned flags = pugi::format_no_declaration | pugi::format_no_escapes |
                           (outputFormat == 0 ? pugi::format_raw : pugi::format_indent);
    std::ostringstream stream;
    file.doc.save(stream, "  ", flags, pugi::encoding_utf8);
    const std::string utf8 = stream.str();

    // The declaration as written names the encoding: read back, the same bytes name the same.
    std::string encoding = DeclaredEncoding(utf8);
    // With no encoding declared, a 16-bit file stays 16-bit: both are XML's own defaults.
    bool big = false;
    if (encoding.empty() && IsUtf16Name(file.loadedEncoding, &big)) encoding = file.loadedEncoding;
    if (IsUtf8Name(encoding)) return file.byteOrderMark ? "\xEF\xBB\xBF" + utf8 : utf8;
    if (IsUtf16Name(encoding, &big))
        return (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) +
               Convert(big ? "UTF-16BE" : "UTF-16LE", "UTF-8", utf8, nullptr);
    RequireAsciiMarkup(encoding);
    const std::vector<bool> allowed = ReferencePositions(utf8);
    return Convert(encoding, "UTF-8", utf8, &allowed);
}

std::vector<std::string> SplitElementPath(const std::string& path) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

int32_t XmlOperation(int32_t number) { return number >= 1 && number <= 4 ? number : 0; }

bool MatchesElement(const pugi::xml_node& element, const std::string& text,
                    const std::vector<std::pair<std::string, std::string>>& attributes) {
    if (Replace(ElementText(element), '\n', "\r\n") != text) return false;
    size_t count = 0;
    for (auto it = element.attributes_begin(); it != element.attributes_end(); ++it) ++count;
    if (count != attributes.size()) return false;
    for (const auto& [name, value] : attributes) {
        const pugi::xml_attribute attribute = element.attribute(name.c_str());
        if (!attribute || value != Unescape(attribute.value())) return false;
    }
    return true;
}

bool ApplyXmlEdit(pugi::xml_document& doc, const TXmlEdit& edit) {
    if (edit.levels.empty()) return false;
    const int32_t op = XmlOperation(edit.operation);
    const bool onlyExisting = op == 1 || op == 3 || op == 4;
    const std::string& rootName = edit.levels.front();

    pugi::xml_node root = doc.document_element();
    // A path whose first level names another element than the document's root is a path into
    // another document: nothing is edited (replacing the root would wipe the whole file).
    if (root && rootName != root.name()) return false;
    if (!root) {
        if (onlyExisting) return false;
        root = doc.append_child(pugi::node_element);
        root.set_name(rootName.c_str());
    }

    std::vector<pugi::xml_node> targets;
    if (edit.levels.size() == 1) {
        if (op == 3) {
            doc.remove_child(root);
            return true;
        }
        targets.push_back(root);
    }

    pugi::xml_node current = root;
    for (size_t level = 1; level < edit.levels.size(); ++level) {
        const std::string& name = edit.levels[level];
        const bool last = level + 1 == edit.levels.size();
        const std::vector<pugi::xml_node> counted = ElementsLastFirst(current, name);
        pugi::xml_node found;
        if (last && op == 3) {
            for (const pugi::xml_node& child : counted)
                if (MatchesElement(child, edit.text, edit.attributes)) {
                    current.remove_child(child);
                    if (!edit.allMatches) break;
                }
            break;
        }
        if (last && op == 2) {
            if (edit.allMatches)
                for (const pugi::xml_node& child : counted)
                    if (MatchesElement(child, edit.text, edit.attributes)) return false;
        } else {
            for (const pugi::xml_node& child : counted) {
                found = child;
                if (last) targets.push_back(child);
                if (!edit.allMatches) break;
            }
        }
        if (!found) {
            if (onlyExisting) break;
            found = current.append_child(name.c_str());
            if (last) targets.push_back(found);
        }
        current = found;
    }

    for (pugi::xml_node target : targets) {
        if (!edit.text.empty() && op != 3 && op != 4) SetElementText(target, edit.text);
        if (edit.attributes.empty() && op == 4) target.remove_attributes();
        for (const auto& [name, value] : edit.attributes) {
            pugi::xml_attribute attribute = target.attribute(name.c_str());
            if (attribute) {
                if (op == 3 || op == 4) target.remove_attribute(attribute);
                else if (op != 2) attribute.set_value(EscapeAttribute(value).c_str());
            } else if (!onlyExisting) {
                target.append_attribute(name.c_str()).set_value(EscapeAttribute(value).c_str());
            }
        }
    }
    return true;
}

std::string FindXmlSetting(const pugi::xml_document& doc, const std::vector<std::string>& levels,
                           const std::string& attribute) {
    const pugi::xml_node root = doc.document_element();
    if (levels.empty() || !root || levels.front() != root.name()) return {};
    std::vector<pugi::xml_node> results;
    if (levels.size() == 1) results.push_back(root);
    pugi::xml_node current = root;
    for (size_t level = 1; level < levels.size() && current; ++level) {
        if (level + 1 == levels.size()) results = ElementsLastFirst(current, levels[level]);
        else current = FirstElement(current, levels[level]);
    }
    std::string out;
    bool first = true;
    for (const pugi::xml_node& element : results) {
        std::string value;
        if (attribute.empty()) {
            value = Replace(ElementText(element), '\n', "$NEWLINE$");
        } else {
            const pugi::xml_attribute a = element.attribute(attribute.c_str());
            if (!a) continue;
            value = Unescape(a.value());
        }
        if (!first) out += "$NEWLINE$";
        out += value;
        first = false;
    }
    return out;
}

}  // namespace tarvex::xml
