// The engine cache of the product (the saved state itself lives with the install engine).
#include "script/SavedState.h"

#include "script/CompiledScript.h"
#include "script/RuntimeMessages.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/SystemInfo.h"
#include "system/WidePaths.h"
#include "system/uRegEx.h"


namespace tarvex {

// Finds the root folder that callers extend with a revision code to get the engine cache: the
// override first, then the registry, then special folders. The dispatcher's prologue resets both
// flags.
bool ApplyChangesRemovedProduct = false;
bool ApplyChangesCopiedSetup = false;

std::string ResolveEngineCache(bool allUsers) {
    // Returned as it stands, so it must already end in a backslash: callers append the revision
    // directly.
    const std::string override = GetVar("OVERRIDECACHE");
    if (!override.empty()) return override;
    // The installed revision's cache folder is the root only when it is this revision's.
    const std::string revision = LoadedScript().RevisionCode;
    const std::string key = "SOFTWARE\\Belvorin\\Corvana\\Ident.Cache\\" + LoadedScript().ProductCode;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::string value;
        DWORD error = 0;
        if (!sys::RegReadString(root, key, "", error, value)) continue;
        const std::string folder = sys::RemoveBackslash(value);
        // With revision {R}, "C:\Cache\{R}\" yields "C:\Cache\".
        if (!revision.empty() && sys::ExtractFileName(folder) == revision)
            return sys::IncludeBackslash(sys::ExtractFilePath(folder));
        // The first root holding a value decides; after a mismatch there, the other root is not
        // read.
        break;
    }
    if (!sys::IsWindowsNT()) return sys::IncludeBackslash(sys::QuerySpecialFolder(43));
    std::string root;
    if (allUsers) root = sys::QuerySpecialFolder(35);
    else {
        root = sys::QuerySpecialFolder(28);
        if (root.empty()) root = sys::QuerySpecialFolder(26);
    }
    if (!root.empty()) return sys::IncludeBackslash(root);
    // Last resort, built from the desktop's parent: "D:\P\Desktop" gives "D:\P\Application Data\".
    const std::string desktop = sys::RemoveBackslash(sys::QuerySpecialFolder(0));
    return sys::IncludeBackslash(sys::ExtractFilePath(desktop)) + "Application Data\\";
}

}  // namespace tarvex
