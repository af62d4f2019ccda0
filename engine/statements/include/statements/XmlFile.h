// XML files of the machine as the XML statements see them: loaded in the encoding their
// declaration names, walked by a path of element names, edited, and written back in that
// encoding. All text here is UTF-8; the statements convert from and to the ANSI code page.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "rtl/exceptions.h"

namespace tarvex::xml {

// A file that cannot be read as XML, or a document that cannot be written in its encoding.
class EXmlFileError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// A document with the encoding it is written in.
struct TXmlFile {
    pugi::xml_document doc;
    bool byteOrderMark = false;  // a UTF-8 file that began with one keeps it
    std::string loadedEncoding;  // as DetectEncoding named it; empty for a new document
};

// The encoding a file's bytes are in: a byte-order mark first, then the 16-bit pattern of
// "<?", then the encoding of the XML declaration; "UTF-8" when none is named.
std::string DetectEncoding(const std::string& bytes, bool* byteOrderMark = nullptr);

// Parses the bytes (in the encoding DetectEncoding names) into `file`. White-space-only text
// nodes are kept with `preserveWhiteSpace`. Raises EXmlFileError when the bytes are no
// well-formed XML or their encoding is unknown.
void LoadXml(TXmlFile& file, const std::string& bytes, bool preserveWhiteSpace);

// Raises EXmlFileError unless the bytes (in the encoding DetectEncoding names) are
// well-formed XML by the language's own rules, as a strict reader takes them: only the
// characters XML allows, also as references; only declared entities; names and
// declarations as the grammar has them. A document without a root element passes, as it
// loads.
void RequireWellFormed(const std::string& bytes);

// The document's bytes. Output format 0 writes it as it is, any other number indented. The
// encoding is the one its declaration names (when it names none: UTF-16 for a file loaded as
// UTF-16, otherwise UTF-8); a character that
// encoding cannot hold is written as a character reference. Raises EXmlFileError when the
// encoding is unknown, or such a character stands where no reference may (a name, a comment).
std::string SaveXml(const TXmlFile& file, int32_t outputFormat);

// Level names of an element path: split at each "\", empty names skipped, the root's first.
std::vector<std::string> SplitElementPath(const std::string& path);

// One "Edit XML File" request, its texts in UTF-8.
struct TXmlEdit {
    std::vector<std::string> levels;  // SplitElementPath of the element path
    std::string text;                 // element text (also the match test's text)
    std::vector<std::pair<std::string, std::string>> attributes;
    int32_t operation = 0;  // 0 create or update, 1 update, 2 add, 3 remove elements, 4 remove attributes
    bool allMatches = false;
};

// The operation a script's number stands for: 1 to 4 as they are, any other number 0.
int32_t XmlOperation(int32_t number);

// The match test: the element's text (line feeds as CR LF) equals `text`, and it has exactly
// the listed attributes with these values; case counts everywhere.
bool MatchesElement(const pugi::xml_node& element, const std::string& text,
                    const std::vector<std::pair<std::string, std::string>>& attributes);

// Applies the edit to the document. False when the edit ends without anything to save (a
// missing or other root for operations 1, 3 and 4; a root whose name differs only in letter
// case; an identical element already there for operation 2 with all matches; no levels).
bool ApplyXmlEdit(pugi::xml_document& doc, const TXmlEdit& edit);

// The values found under the path: for each result element, last first, the attribute's value
// (when it has it) or, with an empty attribute name, its text with each line feed written as
// "$NEWLINE$"; values after the first are preceded by "$NEWLINE$". Empty when the document
// has no root or the root is not the path's first level.
std::string FindXmlSetting(const pugi::xml_document& doc, const std::vector<std::string>& levels,
                           const std::string& attribute);

// The backup copy name: `file` + ".backup. " + the first number from 0 for which `exists`
// is false.
template <typename Exists>
std::string BackupCopyName(const std::string& file, Exists exists) {
    for (int32_t n = 0;; ++n) {
        std::string name = file + ".backup. " + std::to_string(n);
        if (!exists(name)) return name;
    }
}

}  // namespace tarvex::xml
