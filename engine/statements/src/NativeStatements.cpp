// The registry, file, folder, shortcut and file-type statements. Each takes the road that
// NATIVE_ENGINE names when it runs: the native road fills the prepared native fields where
// its action has any and hands the statement to the native engine (a native run that fails
// ends the script run as an error does); the installer road switches the statement's
// package row on and passes its values as installer properties. Delete Registry works
// directly.
#include "statements/NativeStatements.h"

#include <initializer_list>
#include <vector>

#include "install/NativeEngine.h"
#include "script/CommandTable.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "statements/StatementRoads.h"
#include "system/uRegEx.h"

namespace tarvex {

namespace {

rtl::TStringList g_shortcutRows, g_progIdRows;  // main thread

// A statement whose installer road passes the listed parameters as value properties 1, 2, ...
void Statement(TScriptRun& run, std::initializer_list<int32_t> valueParams) {
    if (IsNativeEngine()) {
        NativeRoad(run);
        return;
    }
    const std::string header = RequiredCommandHeader(run);
    QueueSwitchProperty(run, header);
    int32_t k = 0;
    for (int32_t n : valueParams) QueueValueProperty(run, header, ++k, PathParam(run, n));
}

void WriteRegistryStatement(TScriptRun& run) {
    if (IsNativeEngine()) {
        NativeRoad(run);
        return;
    }
    const std::string header = RequiredCommandHeader(run);
    QueueSwitchProperty(run, header);
    // The package row holds the key, value name and data as built: only those that refer
    // to variables go along.
    for (int32_t k = 1; k <= 3; ++k)
        if (run.Param(k + 2).find('$') != std::string::npos) QueueValueProperty(run, header, k, PathParam(run, k + 2));
}

void CreateFolderStatement(TScriptRun& run) { Statement(run, {1}); }
void DeleteFilesStatement(TScriptRun& run) { Statement(run, {1}); }
void CopyMoveLocalFilesStatement(TScriptRun& run) { Statement(run, {1, 3}); }

void CreateFileTypeStatement(TScriptRun& run) {
    rtl::TStringList& fields = PreparedNativeFields();
    fields.Clear();
    const bool native = IsNativeEngine();
    std::string header;
    if (!native) {
        header = RequiredCommandHeader(run);
        QueueSwitchProperty(run, header);
    }
    const std::string values[] = {TranslatedParam(run, 1, 1), ExpandVars(run.Param(2)), TranslatedParam(run, 3, 2),
                                  ExpandVars(run.Param(4)), ExpandVars(run.Param(5))};
    int32_t k = 0;
    for (const std::string& value : values) {
        if (native) fields.Add(CollapsePath(value));
        else QueueValueProperty(run, header, ++k, CollapsePath(value));
    }
    if (native) NativeRoad(run);
}

// Installer road in both engine modes: the package's ProgId row and its switch.
void AdvertisedFileTypeStatement(TScriptRun& run) {
    g_progIdRows.Add(run.Param(1));
    g_progIdRows.Add(TranslatedParam(run, 1, 1));
    g_progIdRows.Add(TranslatedParam(run, 3, 2));
    QueueSwitchProperty(run, RequiredCommandHeader(run));
}

std::string AfterBar(const std::string& text) {
    const size_t bar = text.find('|');
    return bar == std::string::npos ? std::string() : text.substr(bar + 1);
}

void CreateShortcutStatement(TScriptRun& run) {
    rtl::TStringList& fields = PreparedNativeFields();
    fields.Clear();
    const std::string name = TranslatedParam(run, 2, 1);
    const std::string description = TranslatedParam(run, 4, 2);
    const std::string identity = AfterBar(run.Param(8));
    const std::string pins = AfterBar(run.Param(9));
    // The shortcut file as the native action names it: folder, the (translated) name, ".lnk".
    const std::string file = CollapsePath(ExpandVars(run.Param(3)) + "\\" + name + ".lnk");
    if (!identity.empty() && WindowsVersion() >= 601) {
        ShortcutIdentityList().Add(file);
        ShortcutIdentityList().Add(identity);
    }
    if (!pins.empty()) ShortcutPinList().Add(file + "|" + pins + "|" + PathParam(run, 1));
    fields.Add(name);
    fields.Add(description);
    const bool native = IsNativeEngine();
    std::string header;
    if (!native) {
        header = RequiredCommandHeader(run);
        g_shortcutRows.Add("P" + header + "_1");
        g_shortcutRows.Add(ShortAndLongName(name));
        g_shortcutRows.Add(description);
        QueueSwitchProperty(run, header);
    }
    int32_t k = 0;
    for (int32_t n : {3, 1, 5, 6}) {
        if (native) fields.Add(PathParam(run, n));
        else QueueValueProperty(run, header, ++k, PathParam(run, n));
    }
    if (native) NativeRoad(run);
}

void InstallFilesStatement(TScriptRun& run) { SourcePayloadStatement(run, 3); }

// A key path that names a key below the root: not empty and not only backslashes.
std::string KeyBelowRoot(const std::string& path) {
    const size_t first = path.find_first_not_of('\\');
    return first == std::string::npos ? std::string() : path.substr(first);
}

// Deletes a key and everything below it in the view of RegViewFlag.
void DeleteKeyTree(HKEY root, const std::string& key) {
    std::vector<std::string> pending{key}, order;
    // Depth first: every key is listed before the keys below it, then removed deepest first.
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        order.push_back(current);
        std::string names;
        if (!sys::RegListSubKeyNames(root, current, names)) continue;
        for (size_t start = 0; start < names.size();) {
            size_t end = names.find("\r\n", start);
            if (end == std::string::npos) end = names.size();
            if (end > start) pending.push_back(current + "\\" + names.substr(start, end - start));
            start = end + 2;
        }
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        DWORD error = 0;
        sys::RegRemoveKey(root, *it, error);
    }
}

void DeleteRegistryStatement(TScriptRun& run) {
    sys::SetRegistryViewForTarget();
    int32_t number = 1;
    if (!TryStrToInt32(run.Param(1), number) || !sys::RootKeyOfNumber(number)) number = 1;
    const HKEY root = sys::RootKeyOfNumber(number);
    const std::string path = PathParam(run, 2);
    if (IsTrueText(run.Param(4))) {
        // An empty key path (a variable that expands to nothing) names the root itself:
        // nothing is deleted rather than every key below the root.
        const std::string key = KeyBelowRoot(path);
        if (!key.empty()) {
            if (sys::IsWow64() && GetTargetPlatform() != "Win32") sys::RegDeleteKey64(root, key);
            else DeleteKeyTree(root, key);
        }
    } else {
        HKEY key = nullptr;
        const std::string sub = KeyBelowRoot(path);
        if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ | KEY_WRITE | sys::RegViewFlag, &key) == 0) {
            RegDeleteValueA(key, PathParam(run, 3).c_str());
            RegCloseKey(key);
        }
    }
    sys::ResetRegistryView();
}

}  // namespace

std::string ShortAndLongName(const std::string& name) {
    std::string shortName = name.substr(0, 6);
    const size_t first = shortName.find_first_not_of(' ');
    shortName = first == std::string::npos ? std::string() : shortName.substr(first);
    while (!shortName.empty() && shortName.back() == ' ') shortName.pop_back();
    return shortName + "~1|" + name;
}

rtl::TStringList& ShortcutRowList() { return g_shortcutRows; }
rtl::TStringList& ProgIdRowList() { return g_progIdRows; }

void ResetStatementLists() {
    g_shortcutRows.Clear();
    g_progIdRows.Clear();
    ShortcutIdentityList().Clear();
    ShortcutPinList().Clear();
    SavedPinList().Clear();
}

bool ForceDirectoriesLogged(const std::string& path, rtl::TStringList& created) {
    const auto trimmed = [](std::string p) {
        while (!p.empty() && p.back() == '\\') p.pop_back();
        return p;
    };
    std::string folder = trimmed(path);
    if (folder.empty()) throw EInOutErrorCode("SCannotCreateDir", 3);
    // The missing levels, innermost first; a drive ("C:") or a folder that exists ends them.
    std::vector<std::string> missing;
    while (folder.size() >= 3 && !DirectoryExists(folder)) {
        missing.push_back(folder);
        const std::string parent = trimmed(ExtractFilePath(folder));
        if (parent.empty() || parent.size() >= folder.size()) break;
        folder = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDir(*it) && !DirectoryExists(*it)) return false;
        created.Add(*it);
    }
    return true;
}

std::span<const TCommandEntry> NativeStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Write Registry", WriteRegistryStatement},
        {"Delete Registry", DeleteRegistryStatement},
        {"Create File Type", CreateFileTypeStatement},
        {"Advertised File Type", AdvertisedFileTypeStatement},
        {"Create Folder", CreateFolderStatement},
        {"Create Shortcut", CreateShortcutStatement},
        {"Advertised Shortcut", CreateShortcutStatement},
        {"Copy/Move Local Files", CopyMoveLocalFilesStatement},
        {"Delete Files", DeleteFilesStatement},
        {"Install Files", InstallFilesStatement},
    };
    return rows;
}

}  // namespace tarvex
