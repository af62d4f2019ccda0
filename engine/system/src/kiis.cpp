/*
 * Administers IIS sites through two helper libraries carried as resources in the program.
 * IsIIS7OrLater looks up the IIS version in the registry and, when it is new enough and nothing
 * was extracted yet, has ExtractIISHelpers write both files and store their paths in one shared,
 * locked record. The Kiis calls load a library by its stored path, bind one export, call it and
 * free the library again. Before extraction and after IisEngineEnd the paths are empty, so these
 * calls find no function and return their fallback values.
 */
#include "system/kiis.h"

#include <fstream>
#include <mutex>
#include <vector>

#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "system/FileUtils.h"
#include "system/IisAdmin.h"
#include "system/ScriptServices.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/registry.h"
#include "win32/resource.h"

namespace tarvex::sys {

namespace {

// The libraries' paths and whether they were written in this run. Used from the main thread;
// the lock keeps a worker's call safe all the same.
struct THelpers {
    std::mutex mu;  // guards every field
    std::string path;
    std::string exPath;
    bool extracted = false;
};

THelpers& Helpers() {
    static THelpers h;
    return h;
}

bool ReadDWord(HKEY key, const char* name, DWORD& value) {
    DWORD type = 0, size = sizeof value;
    // A value of another type or length counts as not read.
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value;
}

void WriteResource(const char* name, const std::string& file) {
    HRSRC resource = FindResourceA(nullptr, name, RT_RCDATA);
    // Resource data lies in the loaded program's own image: it needs no freeing and stays valid
    // for the write below.
    const void* data = resource ? LockResource(LoadResource(nullptr, resource)) : nullptr;
    const DWORD size = resource ? SizeofResource(nullptr, resource) : 0;
    if (!data) throw rtl::Exception(std::string("Resource ") + name + " not found");
    DWORD error = 0;
    const std::string host = win32::HostPathOf(file.c_str(), &error);
    if (host.empty() || machine::ReplaceFileContents(host, std::string_view(static_cast<const char*>(data), size)) != 0)
        throw rtl::EFCreateError("Cannot create file \"" + file + "\"");
}

// One call into a library: loaded from its path, freed again when the call is done.
class TLibraryCall {
public:
    // An empty path, as before extraction or after IisEngineEnd, loads nothing; Bind then gives
    // null, as it does for a missing export.
    explicit TLibraryCall(const std::string& path) : module_(path.empty() ? nullptr : LoadLibraryA(path.c_str())) {}
    ~TLibraryCall() {
        if (module_) FreeLibrary(module_);
    }
    TLibraryCall(const TLibraryCall&) = delete;
    TLibraryCall& operator=(const TLibraryCall&) = delete;
    template <class F>
    F Bind(const char* name) const {
        // The pointer is valid only while this object lives, so callers keep lib in scope until
        // the call has returned.
        return module_ ? reinterpret_cast<F>(GetProcAddress(module_, name)) : nullptr;
    }

private:
    HMODULE module_;
};

using Flag = uint8_t;
// Booleans cross to the library as a single byte, 0 or 1.
Flag F(bool b) { return b ? 1 : 0; }

}  // namespace

bool IsIIS7OrLater() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\INetStp", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD major = 0, minor = 0;
    const bool read = ReadDWord(key, "MajorVersion", major) && ReadDWord(key, "MinorVersion", minor);
    RegCloseKey(key);
    // The version becomes one number: 7.0 is 70 and passes, 6.1 is 61 and does not, 10.0 is 100.
    // The 64-bit product cannot overflow, whatever the registry holds.
    if (!read || static_cast<uint64_t>(major) * 10 + minor < 70) return false;
    bool extracted = false;
    {
        // The lock ends with this block because ExtractIISHelpers takes the same mutex, which is
        // not recursive: the thread must not hold it across that call.
        THelpers& h = Helpers();
        std::lock_guard lock(h.mu);
        extracted = h.extracted;
    }
    if (!extracted) {
        ExtractIISHelpers(Script().GetVar("SUPPORTDIR"));
        THelpers& h = Helpers();
        std::lock_guard lock(h.mu);
        // Set only after both files are written: an exception from the extraction leaves it false,
        // and the next call tries again.
        h.extracted = true;
    }
    return true;
}

void ExtractIISHelpers(const std::string& folder) {
    const std::string base = IncludeBackslash(folder);
    const std::string path = base + "ahadmin_wrapper.dll";
    const std::string exPath = base + "ahadmin_wrapper_ex.dll";
    {
        THelpers& h = Helpers();
        std::lock_guard lock(h.mu);
        h.path = path;
        h.exPath = exPath;
    }
    WriteResource("DLL", path);
    WriteResource("DLLEX", exPath);
}

std::string IisHelperPath() {
    THelpers& h = Helpers();
    std::lock_guard lock(h.mu);
    // The copy is made under the lock, so the caller's path stays good if IisEngineEnd clears the
    // record.
    return h.path;
}

std::string IisHelperExPath() {
    THelpers& h = Helpers();
    std::lock_guard lock(h.mu);
    return h.exPath;
}

bool IisHelpersExtracted() {
    THelpers& h = Helpers();
    std::lock_guard lock(h.mu);
    return h.extracted;
}

void IisEngineEnd() {
    THelpers& h = Helpers();
    {
        std::lock_guard lock(h.mu);
        // Files are deleted only after IsIIS7OrLater has recorded a finished extraction. A library
        // still loaded by a running call cannot be deleted, so the calls must be over by now. The
        // cleared record lets a later IsIIS7OrLater extract afresh.
        if (h.extracted) {
            DeleteFileA(h.path.c_str());
            DeleteFileA(h.exPath.c_str());
        }
        h.path.clear();
        h.exPath.clear();
        h.extracted = false;
    }
    // Comes after the lock is released, so the mutex is not held while other code runs.
    SetIisHost("");
}

int32_t KiisCreateSite(const TIisSiteSettings& s) {
    using Fn = int32_t (*)(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                           Flag, Flag, Flag, Flag, Flag, Flag, int32_t, int32_t);
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<Fn>("CreateIISSite");
    if (!fn) return 0;
    // The export takes its arguments by position. The six flags in a row share one type, so a
    // swapped pair would compile unnoticed; keep the order as it is.
    return fn(s.comment.c_str(), s.siteNumber.c_str(), s.ipAddress.c_str(), s.hostHeader.c_str(), s.port.c_str(),
              s.securePort.c_str(), s.connectionTimeout.c_str(), F(s.keepAlive), F(s.logging), F(s.enableAsp),
              F(s.enableExe), F(s.unlimitedConnections), F(s.further), s.maxConnections, s.serverSize);
}

int32_t KiisCreateSiteFolder(const TIisFolderSettings& s) {
    using Fn = int32_t (*)(const char*, int32_t, const char*, Flag, Flag, Flag, Flag, Flag, Flag, int32_t, int32_t,
                           Flag, const char*, const char*, Flag, Flag, Flag, const char*, const char*);
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<Fn>("CreateIISSiteFolder");
    if (!fn) return 0;
    // The same care is needed here: neighbouring flags and texts share their types, and only the
    // order ties each to its meaning.
    return fn(s.folder.c_str(), s.site, s.physicalPath.c_str(), F(s.accessSource), F(s.accessRead),
              F(s.accessWrite), F(s.directoryBrowsing), F(s.logVisits), F(s.contentIndexed), s.isolation, s.execute,
              F(s.enableDefaultDoc), s.defaultDocs.c_str(), s.footer.c_str(), F(s.anonymous), F(s.ntlm), F(s.basic),
              s.mimeMap.c_str(), s.appPool.c_str());
}

int32_t KiisDeleteSiteFolder(int32_t site, const std::string& folder) {
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<int32_t (*)(int32_t, const char*)>("DeleteIISSiteFolder");
    // 0 also comes back when the library or the export is missing, in which case nothing was asked
    // of IIS.
    return fn ? fn(site, folder.c_str()) : 0;
}

int32_t KiisDeleteSite(int32_t site) {
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<int32_t (*)(int32_t)>("DeleteIISSite");
    return fn ? fn(site) : 0;
}

int32_t KiisControlSite(int32_t site, int32_t action) {
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<int32_t (*)(int32_t, int32_t)>("ControlIISSite");
    return fn ? fn(site, action) : 0;
}

int32_t KiisGetSiteState(int32_t site) {
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<void (*)(int32_t, int32_t*)>("GetIISSiteState");
    if (!fn) return -1;
    // Starts at -1, so a library that writes nothing gives the same answer as a missing export.
    int32_t state = -1;
    fn(site, &state);
    return state;
}

int32_t KiisGetSiteIndex(const std::string& comment) {
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<void (*)(const char*, int32_t*)>("GetIISSiteIndex");
    if (!fn) return 0;
    // The fallback here is 0, not -1 as in KiisGetSiteState and KiisGetUniqueAccountID.
    int32_t number = 0;
    fn(comment.c_str(), &number);
    return number;
}

int32_t KiisGetUniqueAccountID() {
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<void (*)(int32_t*)>("GetIISUniqueAccountID");
    if (!fn) return -1;
    int32_t number = -1;
    fn(&number);
    return number;
}

bool KiisGetProperty(int32_t site, const std::string& folder, const std::string& property, bool extended,
                     std::string& value) {
    // extended must choose the library and the export name together, here and in KiisSetProperty:
    // each name is looked up only in its own library.
    const TLibraryCall lib(extended ? IisHelperExPath() : IisHelperPath());
    const auto fn = lib.Bind<Flag (*)(int32_t, const char*, const char*, char*, int32_t)>(extended ? "GetIISPropertyEx"
                                                                                                  : "GetIISProperty");
    value.clear();
    if (!fn) return false;
    std::vector<char> buffer(kIisTextBufferSize, '\0');
    const bool ok = fn(site, folder.c_str(), property.c_str(), buffer.data(), kIisTextBufferSize) != 0;
    // Ends the text even if the library filled the whole buffer. value is set whether or not the
    // call reported success, so the caller must go by the result.
    buffer.back() = '\0';
    value = buffer.data();
    return ok;
}

int32_t KiisSetProperty(int32_t site, const std::string& folder, const std::string& property,
                        const std::string& value, bool extended) {
    const TLibraryCall lib(extended ? IisHelperExPath() : IisHelperPath());
    const auto fn = lib.Bind<int32_t (*)(int32_t, const char*, const char*, const char*)>(
        extended ? "SetIISPropertyEx" : "SetIISProperty");
    return fn ? fn(site, folder.c_str(), property.c_str(), value.c_str()) : 0;
}

namespace {

// Shared by the calls that fill a text buffer and return nothing. name must be an export with
// exactly this signature, because the cast in Bind is not checked; a missing one gives empty text.
std::string TextCall(const char* name) {
    const TLibraryCall lib(IisHelperPath());
    const auto fn = lib.Bind<void (*)(char*, int32_t)>(name);
    if (!fn) return {};
    std::vector<char> buffer(kIisTextBufferSize, '\0');
    fn(buffer.data(), kIisTextBufferSize);
    buffer.back() = '\0';
    return buffer.data();
}

}  // namespace

std::string KiisGetSiteList() { return TextCall("GetIISSiteList"); }
std::string KiisGetAnonUser() { return TextCall("GetIISAnonUser"); }

}  // namespace tarvex::sys
