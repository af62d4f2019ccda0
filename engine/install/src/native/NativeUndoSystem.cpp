// The undo steps of what the system keeps a record of: registered files, assemblies,
// services, ODBC drivers and data sources.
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

std::string SystemFolder() {
    char buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    return std::string(buffer, n);
}

void UnregisterFile(TUndoRun& r, const std::string& file, bool withProgress) {
    if (withProgress) r.Progress("unregsvr32 " + file);
    sys::RevertFsRedirection(true);
    if (!rtl::SameText(sys::ExtractFileExtNoDot(file), "exe")) {
        const std::string platform = GetTargetPlatform();
        SetTargetPlatform(sys::Is64BitImage(file) ? "x64" : "Win32");
        sys::DisableFsRedirection(true);
        sys::ShellExecuteAndWait(SystemFolder() + "\\regsvr32.exe", win32::QuoteArgument(file, true) + " /u /s", ExtractFilePath(file),
                                 true, false, &r.t.child);
        sys::RevertFsRedirection(true);
        SetTargetPlatform(platform);
    } else {
        sys::DisableFsRedirection(true);
        sys::RegisterServerExe(file, false, &r.t.child);
        sys::RevertFsRedirection(true);
    }
    sys::DisableFsRedirection(true);
    WriteSetupLog("        < " + file + " >");
}

// "Unregister File"; with a RunOnce value (root, name) the registration waited for the next
// start: while the value is there, the file in place is still the one the install found (its
// replacement waited too), and only the value goes; once the next start has run it, the file
// is unregistered as any other.
void UndoRegistration(TUndoRun& r, const TItems& items) {
    const std::string& file = items[0];
    uintptr_t handle = 0;
    std::string rootName;
    bool waiting = false;
    if (items.size() > 2 && !items[2].empty() && UndoRootOfNumber(items[1], handle, rootName)) {
        const HKEY root = reinterpret_cast<HKEY>(handle);
        constexpr const char* kRunOnceKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(root, kRunOnceKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | view, &key) != ERROR_SUCCESS)
                continue;
            if (RegQueryValueExA(key, items[2].c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
                if (!waiting) r.Progress("unregsvr32 " + file);
                waiting = true;
                if (!r.stop)
                    r.Step(
                        [&](DWORD& code) {
                            code = static_cast<DWORD>(RegDeleteValueA(key, items[2].c_str()));
                            return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND;
                        },
                        rootName + "\\" + kRunOnceKey + "\\" + items[2],
                        "          < " + file + ": no registration at the next start >");
            }
            RegCloseKey(key);
        }
    }
    if (!waiting) UnregisterFile(r, file, true);
}
void UndoAssembly(TUndoRun& r, const TItems& items) {
    bool removed = false;
    {
        sys::TAssemblyCacheInfo info;
        removed = info.UninstallAssembly(items[0], LoadedScript().ProductCode, false);
    }
    // No prompt when the cache keeps the assembly.
    if (removed) WriteSetupLog("        < GAC: " + items[0] + " >");
    r.Progress("GAC: " + items[0]);
}

void UndoServiceEntry(TUndoRun& r, const TItems& items) {
    // A service that stays is a change not undone, counted as any failed step is.
    if (!UndoService(r.a, items[0])) r.failed = true;
    if (r.a.abort) r.stop = true;
    if (!r.stop) r.Progress(items[0]);
}

void UndoOdbcDsn(TUndoRun& r, const TItems& items) {
    r.Progress(items[0]);
    if (r.stop) return;
    if (RemoveOdbcDataSource(items[0], items.size() > 1 ? items[1] : std::string(),
                             items.size() > 2 && IsTrueText(items[2])))
        WriteSetupLog("        < " + items[0] + " >");
}

void UndoOdbcDriver(TUndoRun& r, const std::vector<std::string>& items) {
    const std::string& driver = items[0];
    r.Progress(driver);
    if (r.stop) return;
    const std::string key = kOdbcInst + driver;
    // A driver whose key is gone was taken off by someone else: nothing is left to undo.
    if (!sys::RegKeyExists(HKEY_LOCAL_MACHINE, key)) return;
    uint32_t count = 1;
    DWORD error = 0;
    if (!sys::RegReadDWord(HKEY_LOCAL_MACHINE, key, "UsageCount", error, count)) count = 1;
    // A stored count of 0 counts as 1: the entry is the last user, never 4294967295 users.
    const uint32_t next = count == 0 ? 0 : count - 1;
    if (next != 0) {
        const std::string text = key + "\\UsageCount\\" + std::to_string(next);
        if (r.Step(
                [&](DWORD& code) {
                    return r.Applied(code,
                                     [&] { return sys::RegWriteDWord(HKEY_LOCAL_MACHINE, key, "UsageCount", code, next); });
                },
                   text, "          < " + text + " >"))
            r.MarkDone();
        return;
    }
    for (size_t i = 1; i <= 2 && i < items.size(); ++i) {
        if (items[i].empty()) continue;
        if (r.DeleteFileStep(items[i])) WriteSetupLog("          < " + items[i] + " >");
    }
    const bool deleted = r.Step(
        [&](DWORD& code) {
            if (!sys::RegKeyExists(HKEY_LOCAL_MACHINE, key)) return true;
            // The key's values go with it; a driver key has no sub-keys of its own.
            return sys::RegRemoveKey(HKEY_LOCAL_MACHINE, key, code);
        },
        key, "");
    if (r.stop || !deleted) return;
    r.Step(
        [&](DWORD& code) {
            return sys::RegRemoveValue(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "ODBC Drivers", driver, code) ||
                   !sys::RegValueExists(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "ODBC Drivers", driver);
        },
        key, "          < " + driver + " >");
}

}  // namespace undo

}  // namespace tarvex
