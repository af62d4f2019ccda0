// The undo steps of INI files: an entry, a section or a file the install added goes, a value it
// replaced comes back.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NativeAction.h"
#include "NativeUndoLog.h"
#include "NativeUndoParts.h"
#include "SharedFiles.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "machine/database.h"
#include "machine/fault.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "script/EngineGlobals.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/ProcessLaunch.h"
#include "system/SystemInfo.h"
#include "system/kscriptexec.h"
#include "system/LibFusion.h"
#include "script/CompiledScript.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/desktop.h"
#include "win32/inifile.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace tarvex {
namespace undo {

namespace {
// One undo step that writes an entry of an INI file back (file, section and key are the items'
// first three), or removes it; then the entry's line as the install found it and the file's
// line ends, where the record kept them (items 4 and 5).
void WriteIniEntryBack(TUndoRun& r, const std::vector<std::string>& items, const std::string& text, bool remove) {
    const std::string& file = items[0];
    const std::string& section = items[1];
    const std::string& key = items[2];
    const std::string shown = file + ": [" + section + "] " + key + "=" + text;
    const bool ok = r.Step(
        [&](DWORD& code) {
            if (WritePrivateProfileStringA(section.c_str(), key.c_str(), remove ? nullptr : text.c_str(),
                                           file.c_str()))
                return true;
            code = GetLastError();
            return false;
        },
        shown + IniFileNote(file), "        < " + shown + " >");
    if (ok && items.size() > 4) RestoreFoundIniLine(file, section, key, items[4]);
    if (ok && items.size() > 5) KeepIniLineEnds(file, items[5]);
    if (r.stop) return;
    r.Progress(shown);
}
}  // namespace

void UndoIni(TUndoRun& r, const std::vector<std::string>& items) {
    const std::string& file = items[0];
    const std::string& section = items[1];
    const std::string& key = items[2];
    const std::string value = items.size() > 3 ? items[3] : std::string();
    // The entry's line as the install found it: an entry that was there stays, if only with
    // an empty value.
    const std::string found = items.size() > 4 ? items[4] : std::string();
    std::string text;
    if (!value.empty()) {
        const std::string current = ReadIniEntryText(file, section, key);
        if (current.empty()) return;
        if (!RemoveIniListItem(current, value, text)) return;
    }
    const bool remove = text.empty() && found.empty();
    WriteIniEntryBack(r, items, text, remove);
}
void UndoRestoreIni(TUndoRun& r, const std::vector<std::string>& items) {
    WriteIniEntryBack(r, items, items[3], false);
}

// An INI file the install made goes when all it holds is section headers and blank lines.
void UndoIniFile(TUndoRun& r, const std::string& file) {
    if (!FileThere(file)) return;
    const std::string text = ReadHostText(file);
    for (const std::string& line : SplitLogLines(text)) {
        size_t b = 0, e = line.size();
        while (b < e && static_cast<unsigned char>(line[b]) <= ' ') ++b;
        while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ') --e;
        if (b == e) continue;
        if (line[b] != '[' || line[e - 1] != ']') return;
    }
    if (r.DeleteFileStep(file)) WriteSetupLog("          < " + file + " >");
}

// A section the install added to a file that was there goes when no entry is left in it:
// its header line is taken out and the file written as the profile writer writes it.
void UndoIniSection(TUndoRun& r, const std::string& file, const std::string& section, const std::string& ends) {
    std::vector<std::string> lines;
    if (!FileThere(file) || !win32::ProfileLines(ReadHostText(file), lines)) return;
    const size_t header = IniSectionLine(lines, section);
    if (header == std::string::npos) return;
    for (size_t i = header + 1; i < lines.size(); ++i) {
        const size_t b = lines[i].find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        if (lines[i][b] == '[') break;
        return;  // an entry (or a comment) is left in the section
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header));
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    const std::string shown = file + ": [" + section + "]";
    // Through the writer of the INI files, as the entries' undo writes them: beside the file and
    // moved over it (a write that fails leaves the file whole), the file keeping its mode, owner
    // and attributes, and another name of it its old bytes.
    r.Step(
        [&](DWORD& code) {
            const std::filesystem::path host = HostOf(file);
            code = host.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : win32::ReplaceFileBytes(host, text);
            return code == 0;
        },
        shown + "\r\r(the section the install added stays: the file cannot be written)", "          < " + shown + " >");
    KeepIniLineEnds(file, ends);
}

}  // namespace undo

}  // namespace tarvex
