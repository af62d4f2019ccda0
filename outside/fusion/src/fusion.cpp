// The assembly cache library: CreateAssemblyCache hands out a cache object over the
// machine's assembly cache store; installing copies the file below the Windows folder and
// records the assembly with its install reference, uninstalling drops a reference and the
// assembly once none is left.
#include "fusion/fusion.h"

#include <atomic>
#include <string>
#include <vector>

#include "com/hresult.h"
#include "com/ref_counted.h"
#include "fusion/display_name.h"
#include "machine/assembly_store.h"
#include "win32/codepage.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/version.h"

namespace {

// Null, empty and unconvertible text all come back as an empty string. The length -1 makes the
// count include the terminator, which the final resize drops again.
std::string Ansi(LPCWSTR text) {
    if (!text) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::u16string Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string GuidText(const GUID& g) {
    // The braced form takes 38 characters and a terminator, so 40 is enough.
    char16_t text[40] = {};
    StringFromGUID2(g, text, 40);
    return Ansi(text);
}

std::string WindowsFolder() {
    char buffer[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
    // When the buffer is too small the call returns the size it needs, not a length, so such a
    // result counts as no folder.
    std::string folder(buffer, n < sizeof buffer ? n : 0);
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

std::string VersionOf(const std::string& file) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    if (size == 0) return {};
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoA(file.c_str(), handle, size, block.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    return std::to_string(info->dwFileVersionMS >> 16) + "." + std::to_string(info->dwFileVersionMS & 0xFFFF) + "." +
           std::to_string(info->dwFileVersionLS >> 16) + "." + std::to_string(info->dwFileVersionLS & 0xFFFF);
}

// Creates every missing folder of the path (ending in a backslash).
bool ForceFolders(const std::string& folder) {
    // Starting at 3 steps over the drive root "C:\". Each later backslash ends one folder to
    // check, parents before children, since CreateDirectoryA makes only the last level of a path.
    for (size_t i = 3; i < folder.size(); ++i) {
        if (folder[i] != '\\') continue;
        const std::string part = folder.substr(0, i);
        if (GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(part.c_str(), nullptr))
            return false;
    }
    return true;
}

// The reference as kept in the store; false for a reference the cache does not take.
bool ReadReference(LPCFUSION_INSTALL_REFERENCE reference, machine::AssemblyReferenceRecord& out) {
    // Only the opaque string scheme with a non-empty identifier is taken. A larger cbSize passes,
    // a smaller one does not, and it is tested first because the other fields can be read only if
    // the structure is long enough.
    if (reference->cbSize < sizeof(FUSION_INSTALL_REFERENCE) || reference->dwFlags != 0 || !reference->szIdentifier ||
        !*reference->szIdentifier || !(reference->guidScheme == FUSION_REFCOUNT_OPAQUE_STRING_GUID))
        return false;
    out.scheme = GuidText(reference->guidScheme);
    out.identifier = Ansi(reference->szIdentifier);
    // The data is optional; null is kept as an empty string.
    out.data = Ansi(reference->szNonCannonicalData);
    return true;
}

void RemoveCachedFile(const std::string& path) {
    DeleteFileA(path.c_str());
    // The version folder, then the name folder when nothing else is left in it.
    std::string folder = path.substr(0, path.find_last_of('\\'));
    for (int level = 0; level < 2 && !folder.empty(); ++level) {
        if (!RemoveDirectoryA(folder.c_str())) break;
        folder = folder.substr(0, folder.find_last_of('\\'));
    }
}

class AssemblyCache final : public com::RefCounted<AssemblyCache, IAssemblyCache> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IAssemblyCache) {
            *object = static_cast<IAssemblyCache*>(this);
            // The pointer handed out carries its own reference, which the caller has to release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // Handles every stored assembly the name matches, so a bare "Demo" covers all its versions.
    // With a reference, that reference is dropped first; the assembly goes only when no references
    // remain. Without one, nothing is dropped and any reference still held keeps the assembly.
    HRESULT UninstallAssembly(DWORD flags, LPCWSTR assembly_name, LPCFUSION_INSTALL_REFERENCE reference,
                              ULONG* disposition) override {
        // Cleared before the checks, so callers read 0 after an error return.
        if (disposition) *disposition = 0;
        if (flags != 0 || !assembly_name) return E_INVALIDARG;
        machine::AssemblyReferenceRecord ref;
        // The reference and the name are both checked before the loop, so a bad argument leaves
        // the store unchanged.
        if (reference && !ReadReference(reference, ref)) return E_INVALIDARG;
        fusion::DisplayName name;
        if (!fusion::ParseDisplayName(Ansi(assembly_name), name)) return FUSION_E_INVALID_NAME;
        // This answer stands when no record matches.
        ULONG result = IASSEMBLYCACHE_UNINSTALL_DISPOSITION_ALREADY_UNINSTALLED;
        bool all = true, any = false;
        for (const machine::AssemblyRecord& a : machine::Assemblies()) {
            const machine::AssemblyIdentity& id = a.identity;
            if (!fusion::MatchesDisplayName(name, id.name, id.version, id.culture, id.public_key_token)) continue;
            any = true;
            // A record that does not hold the given reference is kept, even if it has no
            // references at all.
            if (reference && !machine::RemoveAssemblyReference(id, ref)) {
                result = IASSEMBLYCACHE_UNINSTALL_DISPOSITION_REFERENCE_NOT_FOUND;
                all = false;
                continue;
            }
            // The caller's reference is already gone here. With A and B held, uninstalling for A
            // drops A, reports that install references remain and returns S_FALSE; uninstalling
            // for B then removes the assembly.
            if (!machine::AssemblyReferences(id).empty()) {
                result = IASSEMBLYCACHE_UNINSTALL_DISPOSITION_HAS_INSTALL_REFERENCES;
                all = false;
                continue;
            }
            RemoveCachedFile(a.path);
            machine::RemoveAssembly(id);
        }
        // Success needs at least one match and none kept. If some matches were removed and others
        // kept, the disposition is that of the last one kept, and the result is S_FALSE.
        if (any && all) result = IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED;
        if (disposition) *disposition = result;
        return result == IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED ? S_OK : S_FALSE;
    }

    // Answers for the first stored assembly that matches, so a partial name may fit several and
    // still describe one.
    HRESULT QueryAssemblyInfo(DWORD flags, LPCWSTR assembly_name, ASSEMBLY_INFO* info) override {
        if (flags != 0 || !assembly_name) return E_INVALIDARG;
        fusion::DisplayName name;
        if (!fusion::ParseDisplayName(Ansi(assembly_name), name)) return FUSION_E_INVALID_NAME;
        for (const machine::AssemblyRecord& a : machine::Assemblies()) {
            const machine::AssemblyIdentity& id = a.identity;
            if (!fusion::MatchesDisplayName(name, id.name, id.version, id.culture, id.public_key_token)) continue;
            // Without an info structure the call only tells whether the assembly is installed.
            if (!info) return S_OK;
            info->dwAssemblyFlags = 1;  // installed
            const std::u16string path = Wide(a.path);
            if (info->pszCurrentAssemblyPathBuf) {
                // cchBuf counts characters with the terminator: a path of 52 needs 53. If the
                // buffer is too small, nothing is copied and the needed count is returned in
                // cchBuf; a null buffer gets the same count with S_OK.
                if (info->cchBuf < path.size() + 1) {
                    info->cchBuf = static_cast<ULONG>(path.size() + 1);
                    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
                }
                path.copy(info->pszCurrentAssemblyPathBuf, path.size());
                info->pszCurrentAssemblyPathBuf[path.size()] = u'\0';
            }
            info->cchBuf = static_cast<ULONG>(path.size() + 1);
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }

    HRESULT CreateAssemblyCacheItem(DWORD, void*, void** item, LPCWSTR) override {
        if (item) *item = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateAssemblyScavenger(IUnknown** scavenger) override {
        if (scavenger) *scavenger = nullptr;
        return E_NOTIMPL;
    }

    // Derives the identity from the file itself: the name from the file name and the version from
    // its version record. Culture and token keep the defaults of the record. All checks come
    // before the first folder is made.
    HRESULT InstallAssembly(DWORD flags, LPCWSTR manifest_file_path,
                            LPCFUSION_INSTALL_REFERENCE reference) override {
        // The flags are compared as a number, so 0 and anything up to FORCE_REFRESH pass.
        if (flags > IASSEMBLYCACHE_INSTALL_FLAG_FORCE_REFRESH || !manifest_file_path) return E_INVALIDARG;
        machine::AssemblyReferenceRecord ref;
        if (reference && !ReadReference(reference, ref)) return E_INVALIDARG;
        const std::string source = Ansi(manifest_file_path);
        const DWORD attributes = GetFileAttributesA(source.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // The colon covers a drive-relative path: "C:Demo.dll" gives Demo.dll.
        const size_t slash = source.find_last_of("\\/:");
        const std::string file = slash == std::string::npos ? source : source.substr(slash + 1);
        const size_t dot = file.find_last_of('.');
        machine::AssemblyRecord record;
        // Only the last extension is cut: "A.B.dll" becomes "A.B". A name whose only dot comes
        // first is kept whole.
        record.identity.name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
        record.identity.version = VersionOf(source);
        if (record.identity.version.empty()) return COR_E_ASSEMBLYEXPECTED;
        const std::string folder = WindowsFolder() + "assembly\\GAC_MSIL\\" + record.identity.name + "\\" +
                                   record.identity.version + "__" + record.identity.public_key_token + "\\";
        record.path = folder + file;
        // Both flags replace the cached file: an assembly of this identity has the same file
        // version as the one being installed.
        if (!ForceFolders(folder) || !CopyFileA(source.c_str(), record.path.c_str(), FALSE))
            return HRESULT_FROM_WIN32(GetLastError());
        // The store is written only after the copy succeeded, so a failed copy records neither
        // assembly nor reference.
        machine::PutAssembly(record);
        if (reference) machine::AddAssemblyReference(record.identity, ref);
        return S_OK;
    }

private:
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT CreateAssemblyCache(IAssemblyCache** cache,
                                                                              DWORD reserved) {
    if (!cache) return E_POINTER;
    *cache = nullptr;
    // The out pointer is already null here, so a refused call leaves no stale pointer behind.
    if (reserved != 0) return E_INVALIDARG;
    *cache = new AssemblyCache;
    return S_OK;
}
