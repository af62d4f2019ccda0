// "Edit XML File" and the XML settings reader over the machine's drive files. The texts of
// the script are in the ANSI code page; the documents hold UTF-8.
#include "statements/XmlStatements.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "install/SetupLog.h"
#include "machine/codepage.h"
#include "machine/paths.h"
#include "rtl/strings.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "statements/RedirectionOff.h"
#include "statements/XmlFile.h"
#include "win32/inifile.h"
#include "win32/message.h"

namespace tarvex {

namespace {

namespace fs = std::filesystem;

std::string Utf8(const std::string& ansi) { return machine::cp::AnsiToUtf8(ansi); }

std::string ExpandedPath(const TScriptRun& run, int32_t index, int32_t n) {
    return NormalizePath(run.ParamAt(index, n));
}

bool ReadBytes(const fs::path& host, std::string& bytes) {
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    bytes = buffer.str();
    return true;
}

std::string SystemText(DWORD error) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(error);
}

// The document goes to a new file beside the old one, which it replaces only once it is
// written whole: a full disk or any other failed write leaves the user's file as it was.
void WriteBytes(const std::string& path, const fs::path& host, const std::string& bytes) {
    if (const DWORD error = win32::ReplaceFileBytes(host, bytes))
        throw rtl::EFCreateError("Cannot write file \"" + path + "\": " + SystemText(error));
}

bool OnlyWhiteSpace(const std::string& bytes) {
    return bytes.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool FileOnMachine(const std::string& path) {
    const machine::HostPath host = machine::ResolveAnsi(path);
    std::error_code ec;
    return host && fs::exists(host.host, ec);
}

// Copies the file to its first free backup name (written beside and renamed: a copy that
// fails, on a full disk, leaves nothing); a copy that fails is let go.
void MakeBackupCopy(const std::string& path, const fs::path& host) {
    const std::string name = xml::BackupCopyName(path, FileOnMachine);
    const machine::HostPath target = machine::ResolveAnsi(name);
    if (!target) return;
    const std::error_code ec(machine::CopyFileContents(host.string(), target.host.string()), std::generic_category());
    if (ec) {
        WriteSetupLog("        < Edit XML File: no backup copy of " + path + ": " + ec.message() + " >");
    }
}

// One attribute entry, "name,value": a value that holds blanks or commas without quotes is
// taken whole, from the first comma to the end, rather than cut at its first blank.
std::pair<std::string, std::string> AttributeEntry(const std::string& entry) {
    const std::vector<std::string> parts = rtl::FromCommaText(entry);
    const std::string name = parts.empty() ? std::string() : parts[0];
    if (parts.size() <= 2) return {name, parts.size() > 1 ? parts[1] : std::string()};
    const size_t comma = entry.find(',');
    if (comma == std::string::npos) return {name, parts[1]};
    std::string rest = entry.substr(comma + 1);
    const size_t first = rest.find_first_not_of(' ');
    if (first != std::string::npos && rest[first] == '"') {
        const std::vector<std::string> quoted = rtl::FromCommaText(rest);
        if (quoted.size() == 1) return {name, quoted[0]};
    }
    return {name, rest};
}

// Attribute entries: comma text of "name,value" comma texts, name and value expanded.
std::vector<std::pair<std::string, std::string>> AttributeEntries(const std::string& param) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& entry : rtl::FromCommaText(param)) {
        const auto [name, value] = AttributeEntry(entry);
        entries.emplace_back(Utf8(ExpandVars(name)), Utf8(ExpandVars(value)));
    }
    return entries;
}

}  // namespace

void EditXmlFileStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const int32_t index = run.Index();
    const std::string path = ExpandedPath(run, index, 1);
    int32_t format = 0;
    if (!TryStrToInt32(run.Param(3), format)) format = 0;
    int32_t operation = 0;
    if (!TryStrToInt32(run.Param(7), operation)) operation = 0;
    xml::TXmlEdit edit;
    edit.levels = xml::SplitElementPath(Utf8(ExpandedPath(run, index, 4)));
    edit.text = Utf8(ExpandVars(run.Param(5)));
    edit.attributes = AttributeEntries(run.Param(6));
    edit.operation = xml::XmlOperation(operation);
    edit.allMatches = IsTrueText(run.Param(8));
    const bool preserve = IsTrueText(run.Param(9));

    const machine::HostPath host = machine::ResolveAnsi(path);
    if (!host) throw rtl::EFCreateError("Cannot create file \"" + path + "\"");
    xml::TXmlFile file;
    std::error_code ec;
    std::string bytes;
    const bool exists = fs::is_regular_file(host.host, ec);
    if (exists) {
        if (IsTrueText(run.Param(10))) MakeBackupCopy(path, host.host);
        if (!ReadBytes(host.host, bytes)) throw rtl::EFOpenError("Cannot open file \"" + path + "\"");
    }
    if (exists && !OnlyWhiteSpace(bytes)) {
        try {
            xml::LoadXml(file, bytes, preserve);
        } catch (const xml::EXmlFileError& e) {
            // The file's content is kept as it is rather than replaced by a new document.
            WriteSetupLog("        < Edit XML File: " + path + " left unchanged: " + e.Message() + " >");
            return;
        }
    } else {
        pugi::xml_node declaration = file.doc.append_child(pugi::node_declaration);
        declaration.append_attribute("version").set_value("1.0");
        // A declaration with an empty encoding name is unreadable to other parsers: none
        // given means UTF-8, which the name then says.
        const std::string encoding = Utf8(run.Param(2));
        declaration.append_attribute("encoding").set_value(encoding.empty() ? "UTF-8" : encoding.c_str());
    }
    const pugi::xml_node root = file.doc.document_element();
    if (root && !edit.levels.empty() && edit.levels.front() != root.name()) {
        WriteSetupLog("        < Edit XML File: " + path + " left unchanged: its root element is <" +
                      machine::cp::Utf8ToAnsi(root.name()) + ">, the path names <" +
                      machine::cp::Utf8ToAnsi(edit.levels.front()) + "> >");
        return;
    }
    const auto elementCount = [&file] {
        size_t n = 0;
        std::vector<pugi::xml_node> pending{file.doc};
        while (!pending.empty()) {
            const pugi::xml_node node = pending.back();
            pending.pop_back();
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (child.type() == pugi::node_element) {
                    ++n;
                    pending.push_back(child);
                }
        }
        return n;
    };
    const size_t elementsBefore = edit.operation == 3 ? elementCount() : 0;
    if (!xml::ApplyXmlEdit(file.doc, edit)) return;
    // A removal that found no element to match says so: text and attributes must match exactly.
    if (edit.operation == 3 && elementCount() == elementsBefore)
        WriteSetupLog("        < Edit XML File: no element of " + path + " matched " +
                      machine::cp::Utf8ToAnsi(edit.levels.back()) +
                      " with that text and exactly those attributes; nothing removed >");

    bytes = xml::SaveXml(file, format);
    // What is written must read again as XML: a document that would not is not written.
    try {
        xml::RequireWellFormed(bytes);
        xml::TXmlFile check;
        xml::LoadXml(check, bytes, preserve);
    } catch (const xml::EXmlFileError& e) {
        WriteSetupLog("        < Edit XML File: " + path + " left unchanged: the edited document " +
                      "would not be well-formed: " + e.Message() + " >");
        return;
    }
    // Formatted without preserved white space, the document is read again without it and
    // saved once more; only the final text reaches the file, in one replacement.
    if (format != 0 && !preserve) {
        xml::TXmlFile again;
        xml::LoadXml(again, bytes, false);
        bytes = xml::SaveXml(again, format);
    }
    WriteBytes(path, host.host, bytes);
}

std::string GetXmlFileSetting(const TScriptRun& run, int32_t index) {
    const std::string path = ExpandedPath(run, index, 2);
    const machine::HostPath host = machine::ResolveAnsi(path);
    std::error_code ec;
    std::string bytes;
    if (!host || !fs::is_regular_file(host.host, ec) || !ReadBytes(host.host, bytes)) return {};
    xml::TXmlFile file;
    xml::LoadXml(file, bytes, false);
    const std::vector<std::string> levels = xml::SplitElementPath(Utf8(ExpandedPath(run, index, 3)));
    const std::string attribute = Utf8(ExpandVars(run.ParamAt(index, 4)));
    return machine::cp::Utf8ToAnsi(xml::FindXmlSetting(file.doc, levels, attribute));
}

std::span<const TCommandEntry> XmlStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Edit XML File", EditXmlFileStatement},
    };
    return rows;
}

}  // namespace tarvex
