// Installed state of the product: the native engine's undo logs and the registry's cache
// entry of the revision, else the installer's answer.
#include "install/ProductState.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "install/Bootstrap.h"
#include "install/SetupLog.h"
#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/SavedState.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "system/uRegEx.h"
#include "win32/registry.h"

namespace tarvex {

namespace {

// NativeLogsExist asks for all four beside one base path, so a base with any of them missing
// counts as having no native logs.
constexpr const char* kLogSuffixes[] = {".native.elements.log", ".native.data.log", ".native.weight.log",
                                        ".native.bitness.log"};

// The last folder name of a path, one trailing backslash removed.
std::string LastFolderName(std::string path) {
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return ExtractFileName(path);
}

}  // namespace

// Walks the text against a 38-character template in which each underscore stands for one hex digit
// of either case and every other character must match exactly. Nothing is trimmed, so an empty
// text or one with a stray space fails on length.
bool IsBracedGuid(const std::string& text) {
    static constexpr char kPattern[] = "{________-____-____-____-____________}";
    if (text.size() != sizeof(kPattern) - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kPattern[i] != '_') {
            if (text[i] != kPattern[i]) return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Unlike CheckScriptCodes, a bad code is logged under the step's name and answered with false, so
// the caller decides how to go on.
bool ProductCodeUsable(const std::string& code, const std::string& step) {
    if (IsBracedGuid(code)) return true;
    WriteSetupLog("    < " + step + " refused: the product code " +
                  (code.empty() ? std::string("is empty") : "\"" + code + "\" is not a GUID in braces") + " >");
    return false;
}

// An empty result means the code is usable; otherwise callers add their own ending to the text and
// throw it.
std::string ScriptCodeProblem(const std::string& name, const std::string& code) {
    if (code.empty()) return "The " + name + " is empty";
    if (!IsBracedGuid(code)) return "The " + name + " \"" + code + "\" is not a GUID in braces";
    return {};
}

std::string ScriptTitleProblem(const std::string& title) {
    // Also true for an empty title, so one made only of spaces and tabs is treated the same.
    if (title.find_first_not_of(" \t") == std::string::npos) return "The product title is empty";
    return {};
}

// Throws at the first problem, in the order product code, revision code, title. A null title skips
// the title check.
void CheckScriptCodes(const std::string& productCode, const std::string& revisionCode, const std::string* title) {
    for (const auto& [name, code] : {std::pair<std::string, const std::string&>("product code", productCode),
                                     std::pair<std::string, const std::string&>("revision code", revisionCode)}) {
        const std::string problem = ScriptCodeProblem(name, code);
        if (!problem.empty()) throw std::runtime_error(problem + ": the setup changes nothing");
    }
    if (title) {
        const std::string problem = ScriptTitleProblem(*title);
        if (!problem.empty()) throw std::runtime_error(problem + ": the setup changes nothing");
    }
}

std::string IdentCacheKey(const std::string& productCode) {
    return "SOFTWARE\\Belvorin\\Corvana\\Ident.Cache\\" + productCode;
}

std::string IdentCacheValue(const std::string& productCode) {
    const std::string key = IdentCacheKey(productCode);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY handle = nullptr;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | sys::RegViewFlag.load(), &handle) != ERROR_SUCCESS) continue;
        std::vector<char> buffer(4096);
        // One byte is held back from the query, so the zero-filled buffer still ends in a
        // terminator when the stored text has none.
        DWORD size = static_cast<DWORD>(buffer.size() - 1), type = 0;
        LSTATUS status = RegQueryValueExA(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
        // The failed call leaves the needed byte count in size: a value of 5000 bytes gets a
        // buffer of 5001 and is asked for once more.
        if (status == ERROR_MORE_DATA) {
            buffer.assign(static_cast<size_t>(size) + 1, '\0');
            size = static_cast<DWORD>(buffer.size() - 1);
            status = RegQueryValueExA(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
        }
        RegCloseKey(handle);
        // The first root whose key opens decides: a missing default value or one that is no text
        // ends the search here, without a look at the next root.
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
        // The text ends at its terminator, wherever the stored size puts it.
        const size_t length = std::min<size_t>(size, buffer.size());
        return std::string(buffer.data(), strnlen(buffer.data(), length));
    }
    return {};
}

bool NativeLogsExist(const std::string& base) {
    // Without this the bare suffixes would be looked up as file names of their own.
    if (base.empty()) return false;
    for (const char* suffix : kLogSuffixes)
        if (!FileExists(base + suffix)) return false;
    return true;
}

// NATIVE_LOGGING wins only when its folder and all four logs exist. The cache path returned
// otherwise is unchecked, so IsNativelyInstalled tests it again.
std::string GetNativeLogBase() {
    const std::string logging = GetVar("NATIVE_LOGGING");
    if (!logging.empty() && !rtl::SameText(logging, "FALSE") && DirectoryExists(ExtractFilePath(logging)) &&
        NativeLogsExist(logging))
        return logging;
    const TLoadedScript& script = LoadedScript();
    // The cache is chosen as RunBootstrap chooses it for the saved state, which keeps logs and
    // state in the same revision folder.
    return ResolveEngineCache(IsSavedStateMissing(RunPackagePath())) + script.RevisionCode + "\\" + script.ProductCode;
}

bool IsNativelyInstalled() {
    try {
        if (!NativeLogsExist(GetNativeLogBase())) return false;
        const TLoadedScript& script = LoadedScript();
        const std::string folder = IdentCacheValue(script.ProductCode);
        // Logs alone are not enough: the registry's folder must end in this revision's code,
        // compared with case, so another revision of the same product does not count.
        return !folder.empty() && LastFolderName(folder) == script.RevisionCode;
    } catch (...) {
        return false;
    }
}

// The installer is asked only when the native check fails, and an error in that check counts as a
// failure.
int32_t GetProductState(const std::string& productCode) {
    if (IsNativelyInstalled()) return kProductStateInstalled;
    return MsiQueryProductState(productCode);
}


}  // namespace tarvex
