// Units GameUX and GameUXThread: the support library's resource, its extraction and the
// registration thread.
#include "system/GameUX.h"

#include <fstream>
#include <memory>

#include "machine/paths.h"
#include "rtl/threads.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/module.h"
#include "win32/resource.h"

extern const unsigned char tvx_gameux_image[];
extern const size_t tvx_gameux_image_size;

namespace tarvex::sys {

namespace {

// The name and type must match the FindResourceA call in WriteResource, which looks the image up
// by both.
const win32::DataResource kGameUxResource("GAMEUX", RT_RCDATA, tvx_gameux_image, tvx_gameux_image_size);

// Main thread only (the registration thread reads its own copy).
std::string g_helperPath;

using TInstall = HRESULT (*)(const char*, const char*, int32_t);
using TUninstall = HRESULT (*)(const char*);

// One registration or removal. The slots are filled before the thread starts and the result
// is read after it has ended: no other thread touches them meanwhile.
class TGameUX : public rtl::TThread {
public:
    // An empty path makes Execute return at once, so a run without a prior extraction leaves
    // Result at its initial value.
    std::string LibraryPath;
    bool Install = false;
    std::string BinaryPath;
    std::string InstallFolder;
    int32_t Scope = 0;
    // Keeps this value when the library does not load or lacks the wanted export, that is, when no
    // registration call was made.
    HRESULT Result = kGameExplorerUnavailable;

protected:
    void Execute() override {
        if (LibraryPath.empty()) return;
        HMODULE library = LoadLibraryA(LibraryPath.c_str());
        if (!library) return;
        if (Install) {
            if (auto install = reinterpret_cast<TInstall>(GetProcAddress(library, "GameExplorerInstallA")))
                Result = install(BinaryPath.c_str(), InstallFolder.c_str(), Scope);
        } else if (auto uninstall = reinterpret_cast<TUninstall>(GetProcAddress(library, "GameExplorerUninstallA"))) {
            Result = uninstall(BinaryPath.c_str());
        }
        // The export has returned a plain HRESULT by now, so nothing kept here points into the
        // library.
        FreeLibrary(library);
    }
};

// The work runs on a new thread, but the caller blocks until it ends; WaitFor must come before
// Result is read.
HRESULT RunGameUX(bool install, const std::string& binaryPath, const std::string& installFolder, int32_t scope) {
    auto thread = std::make_shared<TGameUX>();
    thread->LibraryPath = g_helperPath;
    thread->Install = install;
    thread->BinaryPath = binaryPath;
    thread->InstallFolder = installFolder;
    thread->Scope = scope;
    thread->Start();
    thread->WaitFor();
    return thread->Result;
}

bool WriteResource(const std::string& path) {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(self, "GAMEUX", RT_RCDATA);
    if (!resource) return false;
    const void* bytes = LockResource(LoadResource(self, resource));
    const DWORD size = SizeofResource(self, resource);
    if (!bytes) return false;
    DWORD error = 0;
    const std::string host = win32::HostPathOf(path.c_str(), &error);
    if (host.empty()) return false;
    // The length is passed explicitly because the image is binary and may hold zero bytes.
    return machine::ReplaceFileContents(host, std::string_view(static_cast<const char*>(bytes), size)) == 0;
}

}  // namespace

// Works once until ResetGameExplorerHelper is called: a stored path makes a second call return
// false without writing. The path is stored before the write and stays set even when the write
// fails. The folder C:\Temp gives C:\Temp\gameux.dll, the backslash being added only when missing.
bool ExtractGameExplorerHelper(const std::string& folder) {
    if (!g_helperPath.empty()) return false;
    g_helperPath = folder;
    if (!g_helperPath.empty() && g_helperPath.back() != '\\') g_helperPath += '\\';
    g_helperPath += "gameux.dll";
    return WriteResource(g_helperPath);
}

std::string GameExplorerHelperPath() { return g_helperPath; }

// Forgets the path so that extraction can run again; the extracted file stays on disk.
void ResetGameExplorerHelper() { g_helperPath.clear(); }

HRESULT RegisterGameWithExplorer(const std::string& binary_path, const std::string& install_folder, int32_t scope) {
    return RunGameUX(true, binary_path, install_folder, scope);
}

// Execute reads neither folder nor scope when removing, so both go in empty.
HRESULT UnregisterGameFromExplorer(const std::string& binary_path) { return RunGameUX(false, binary_path, {}, 0); }

}  // namespace tarvex::sys
