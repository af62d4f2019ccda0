/*
 * Finds the .NET Framework folders through the registry and uses the Fusion library found there to
 * install assemblies into and remove them from the global assembly cache. Folder lookups are kept
 * in a process-wide cache keyed by registry view, so a change of RegViewFlag selects other
 * entries, and ClearDotNetFolders forces a fresh lookup. TAssemblyCacheInfo loads the library on
 * construction from the newest framework folder; if any step fails the object still exists, but
 * its actions return false.
 */
#include "system/LibFusion.h"

#include <map>
#include <mutex>
#include <utility>

#include "system/FileUtils.h"
#include "system/uRegEx.h"
#include "win32/codepage.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/registry.h"

namespace tarvex::sys {

namespace {

constexpr const char* kFrameworkKey = "SOFTWARE\\Microsoft\\.NETFramework";

struct TFrameworkCache {
    std::mutex lock;                                      // guards both maps
    std::map<uint32_t, std::string> roots;                // by registry view
    std::map<std::pair<uint32_t, int32_t>, std::string> folders;  // by view and request number
};

TFrameworkCache& Cache() {
    static TFrameworkCache cache;
    return cache;
}

// Tests only whether the policy key exists for the version; no value is read from it.
bool PolicyKeyOpens(const char* version) {
    HKEY key = nullptr;
    const std::string path = std::string(kFrameworkKey) + "\\Policy\\" + version;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::u16string Wide(const std::string& text) {
    // The length -1 makes the count include the closing zero: "abc" in a single-byte code page
    // gives 4, and the resize below cuts the text to 3.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// The reference every assembly action installs and removes with. Its size is that of this
// build's record (native pointers): the record crosses no file.
struct TInstallReference {
    // The record points into id and data of this same object, so it must stay where it was built
    // and outlive the call that uses it; a copy would still point at the original's strings.
    explicit TInstallReference(const std::string& identifier) : id(Wide(identifier)) {
        ref.cbSize = sizeof(FUSION_INSTALL_REFERENCE);
        ref.dwFlags = 0;
        ref.guidScheme = FUSION_REFCOUNT_OPAQUE_STRING_GUID;
        ref.szIdentifier = id.c_str();
        ref.szNonCannonicalData = data.c_str();
    }
    std::u16string id;
    std::u16string data = u"Corvana";
    FUSION_INSTALL_REFERENCE ref{};
};

}  // namespace

// The lock is not held during the registry read, so two threads may both read and store the root.
// A failure is not cached, and a later call tries again.
std::string DotNetInstallRoot() {
    const uint32_t view = RegViewFlag.load();
    TFrameworkCache& c = Cache();
    {
        std::lock_guard<std::mutex> g(c.lock);
        const auto it = c.roots.find(view);
        if (it != c.roots.end()) return it->second;
    }
    std::string root;
    DWORD error = 0;
    if (!RegReadString(HKEY_LOCAL_MACHINE, kFrameworkKey, "InstallRoot", error, root) || root.empty()) return {};
    root = IncludeBackslash(root);
    std::lock_guard<std::mutex> g(c.lock);
    c.roots[view] = root;
    return root;
}

// Requests 0 to 2 name one version each. Request 3 tries 2, 1 and 0 in that order and returns the
// first folder found, so the newest wins. Other numbers give empty text.
std::string DotNetFrameworkDir(int32_t request) {
    static const char* const kPolicies[] = {"v1.1", "v2.0", "v4.0"};
    static const char* const kFolders[] = {"v1.1.4322", "v2.0.50727", "v4.0.30319"};
    if (request == 3) {
        for (int32_t n = 2; n >= 0; --n) {
            std::string folder = DotNetFrameworkDir(n);
            if (!folder.empty()) return folder;
        }
        return {};
    }
    if (request < 0 || request > 2) return {};
    const std::pair<uint32_t, int32_t> key{RegViewFlag.load(), request};
    TFrameworkCache& c = Cache();
    {
        std::lock_guard<std::mutex> g(c.lock);
        const auto it = c.folders.find(key);
        if (it != c.folders.end()) return it->second;
    }
    if (!PolicyKeyOpens(kPolicies[request])) return {};
    // Takes the same non-recursive mutex, so the guard above must have ended before this call or
    // the thread would deadlock.
    const std::string root = DotNetInstallRoot();
    if (root.empty()) return {};
    // Put together from the root and a fixed folder name; the disk is not checked.
    const std::string folder = root + kFolders[request] + "\\";
    std::lock_guard<std::mutex> g(c.lock);
    c.folders[key] = folder;
    return folder;
}

void ClearDotNetFolders() {
    TFrameworkCache& c = Cache();
    std::lock_guard<std::mutex> g(c.lock);
    c.roots.clear();
    c.folders.clear();
}

TAssemblyCacheInfo::TAssemblyCacheInfo() {
    const std::string folder = DotNetFrameworkDir(3);
    if (folder.empty()) return;
    // The error mode applies to the whole process, so it is restored right after the load.
    const UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    library_ = LoadLibraryA((folder + "Fusion.dll").c_str());
    SetErrorMode(mode);
    if (!library_) return;
    const auto create = reinterpret_cast<PFN_CreateAssemblyCache>(GetProcAddress(library_, "CreateAssemblyCache"));
    IAssemblyCache* cache = nullptr;
    if (create && create(&cache, 0) >= 0) cache_ = cache;
}

TAssemblyCacheInfo::~TAssemblyCacheInfo() {
    // The interface's code lives in the library, so it must be released before the library is
    // unloaded.
    if (cache_) cache_->Release();
    if (library_) FreeLibrary(library_);
}

bool TAssemblyCacheInfo::InstallAssembly(const std::string& path, const std::string& identifier, bool force) {
    if (!cache_) return false;
    const TInstallReference reference(identifier);
    const std::u16string file = Wide(path);
    // Force overwrites an existing copy regardless of version; a plain refresh replaces it only
    // when the new file version is higher.
    const DWORD flags = force ? IASSEMBLYCACHE_INSTALL_FLAG_FORCE_REFRESH : IASSEMBLYCACHE_INSTALL_FLAG_REFRESH;
    return cache_->InstallAssembly(flags, file.c_str(), &reference.ref) >= 0;
}

bool TAssemblyCacheInfo::UninstallAssembly(const std::string& name, const std::string& identifier,
                                           bool without_reference) {
    if (!cache_) return false;
    const TInstallReference reference(identifier);
    const std::u16string display = Wide(name);
    // With without_reference set, no install reference is passed and the identifier has no effect.
    return cache_->UninstallAssembly(0, display.c_str(), without_reference ? nullptr : &reference.ref, nullptr) >= 0;
}

}  // namespace tarvex::sys
