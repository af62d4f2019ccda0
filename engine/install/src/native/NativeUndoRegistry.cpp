// The undo steps of registry values and environment entries.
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

// A key that does not open counts as empty: there is nothing of it left to keep.
bool KeyIsEmpty(HKEY root, const std::string& key) {
    bool missing = false;
    return sys::RegKeyIsEmpty(root, key, &missing) || missing;
}
// "Delete Registry" removes the value the install wrote, then the key levels it made while
// they are empty; "Restore Registry" writes back the value it replaced, type and bytes.
void UndoRegistry(TUndoRun& r, const std::vector<std::string>& items, bool restore) {
    uintptr_t handle = 0;
    std::string rootName;
    UndoRootOfNumber(items[0], handle, rootName);
    const HKEY root = reinterpret_cast<HKEY>(handle);
    const std::string& key = items[1];
    const std::string& name = items[2];
    const std::string path = rootName + "\\" + key + "\\" + name;
    DWORD type = 0;
    std::string bytes;
    if (restore) {
        ParseDword(items[3], type);
        BytesOfHex(items[4], bytes);
    }
    r.Step(
        [&](DWORD& code) {
            if (!restore) return sys::RegRemoveValue(root, key, name, code) || !sys::RegValueExists(root, key, name);
            HKEY written = nullptr;
            LSTATUS status = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | sys::RegViewFlag.load(),
                                             nullptr, &written, nullptr);
            if (status == ERROR_SUCCESS) {
                status = RegSetValueExA(written, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                        static_cast<DWORD>(bytes.size()));
                RegCloseKey(written);
            }
            code = static_cast<DWORD>(status);
            return status == ERROR_SUCCESS;
        },
        path, "          < " + path + " >");
    if (r.stop) return;
    for (size_t i = 3; !restore && i < items.size(); ++i) {
        const std::string& level = items[i];
        if (!KeyIsEmpty(root, level)) break;
        const std::string text = rootName + "\\" + level;
        r.Step([&](DWORD& code) { return sys::RegRemoveKey(root, level, code) || !sys::RegKeyExists(root, level); },
               text, "          < " + text + " >");
        if (r.stop) return;
    }
    r.Progress(path);
}
void UndoEnvironment(TUndoRun& r, const std::vector<std::string>& items) {
    uintptr_t handle = 0;
    std::string rootName;
    UndoRootOfNumber(items[0], handle, rootName);
    const HKEY root = reinterpret_cast<HKEY>(handle);
    const std::string& key = items[1];
    const std::string& name = items[2];
    const std::string& value = items[3];
    const bool plain = items[4] == "1";
    const bool replace = rtl::SameText(items[5], "TRUE");
    std::string text;
    if (!replace) {
        std::string current;
        DWORD error = 0;
        if (plain) sys::RegReadString(root, key, name, error, current);
        else sys::RegReadExpandString(root, key, name, error, current);
        // Only an occurrence that stands as whole entries is the one recorded.
        const TEnvironmentPlace place = rtl::SameText(items[5], "START")  ? TEnvironmentPlace::Start
                                        : rtl::SameText(items[5], "END") ? TEnvironmentPlace::End
                                                                         : TEnvironmentPlace::Anywhere;
        if (!RemoveEnvironmentEntry(current, value, text, place)) return;
    }
    // A value the install created ("0" in place of the replaced value's type), or one it
    // found holding entries that are all gone now ("3"), goes once nothing is left in it.
    const bool created = !replace && items.size() >= 8 && (items[7] == "0" || items[7] == "3") && text.empty();
    // A replacing write recorded the value it took away: that value comes back.
    const bool restore = replace && items.size() >= 8 && (items[7] == "1" || items[7] == "2");
    if (restore) text = items[6];
    const std::string shown = name + "=" + text;
    const bool ok = r.Step(
        [&](DWORD& code) {
            if (restore)
                return items[7] == "1" ? sys::RegWriteString(root, key, name, code, text)
                                       : sys::RegWriteExpandString(root, key, name, code, text);
            if (replace || created)
                return sys::RegRemoveValue(root, key, name, code) || !sys::RegValueExists(root, key, name);
            // Text taken out of a list: never twice.
            return r.Applied(code, [&] {
                return plain ? sys::RegWriteString(root, key, name, code, text)
                             : sys::RegWriteExpandString(root, key, name, code, text);
            });
        },
        shown, "        < " + shown + " >");
    if (ok) {
        static const char kEnvironment[] = "Environment";
        SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kEnvironment),
                            SMTO_ABORTIFHUNG, 5000, nullptr);
    }
    if (r.stop) return;
    // The key levels the write made go once the value is gone and nothing else is in them.
    if (ok && items.size() > 8 && (items[7] == "0" || items[7] == "3") && !sys::RegValueExists(root, key, name)) {
        for (size_t i = 8; i < items.size(); ++i) {
            if (!KeyIsEmpty(root, items[i])) break;
            DWORD code = 0;
            if (!sys::RegRemoveKey(root, items[i], code)) break;
        }
    }
    r.Progress(shown);
}

}  // namespace undo

// ---- environment entries ----

bool RemoveEnvironmentEntry(const std::string& current, const std::string& recorded, std::string& result,
                            TEnvironmentPlace place) {
    result = current;
    if (current.empty() || recorded.empty()) return false;
    // The text the write put at the start or the end, still there: exactly what it added.
    if (place == TEnvironmentPlace::Start && current.starts_with(recorded)) {
        result = current.substr(recorded.size());
        return true;
    }
    if (place == TEnvironmentPlace::End && current.ends_with(recorded)) {
        result = current.substr(0, current.size() - recorded.size());
        return true;
    }
    const bool leads = recorded.front() == ';', trails = recorded.back() == ';';
    bool found = false;
    for (size_t at = current.find(recorded); at != std::string::npos; at = current.find(recorded, at + 1)) {
        const size_t end = at + recorded.size();
        const bool left = at == 0 || current[at - 1] == ';' || leads;
        const bool right = end == current.size() || current[end] == ';' || trails;
        if (!left || !right) continue;
        size_t from = at, to = end;
        // A recorded entry without a separator of its own takes one neighbouring separator.
        if (!leads && !trails) {
            if (from > 0) --from;
            else if (to < current.size()) ++to;
        }
        result = current.substr(0, from) + current.substr(to);
        found = true;
        // Text added at the end that has moved: the last place it stands.
        if (place != TEnvironmentPlace::End) break;
    }
    return found;
}

}  // namespace tarvex
