// Shortcut identities and pinning through the shell's automation object.
#include "system/kPinAPI.h"

#include <algorithm>
#include <cstring>

#include "com/dispatch.h"
#include "com/propsys.h"
#include "com/runtime.h"
#include "com/shell_link.h"
#include "system/FileUtils.h"
#include "win32/codepage.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/sysinfo.h"

namespace tarvex::sys {

namespace {

constexpr uint32_t kStgmReadWrite = 2;

// Set while a pin call has initialized COM for its thread; the nested call of the
// alternate route then leaves it alone. Pins run on the main thread only.
bool pinInitializedCom = false;

bool FileExistsAnsi(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ANSI text into a wide buffer of 260 characters, as the shell calls take it.
std::u16string Wide260(const std::string& text) {
    std::u16string out(MAX_PATH, u'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), MAX_PATH);
    // n counts the terminating zero, so "abc" gives 4 and keeps 3 characters. Text that does not
    // fit the buffer fails with 0 and becomes empty, not a cut path.
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

std::string Ansi(BSTR text) {
    if (!text) return {};
    // An explicit length keeps the terminating zero out of both counts, so nothing has to be
    // trimmed. An empty string gives 0 and skips the second call.
    const int length = static_cast<int>(SysStringLen(text));
    const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

bool AtLeast(const OSVERSIONINFOA& v, DWORD major, DWORD minor) {
    return v.dwMajorVersion > major || (v.dwMajorVersion == major && v.dwMinorVersion >= minor);
}

OSVERSIONINFOA WindowsVersion() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExA(&v);
    return v;
}

// Case folding of the ANSI code page's letters (Windows-1252), for comparing captions.
unsigned char Fold(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // These accented capitals sit 32 below their small letters, as 0xC0 does below 0xE0; 0xD7 is
    // the multiplication sign and has no small form.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 16);
    if (c == 0x9F) return 0xFF;
    return c;
}

bool SameCaption(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Fold(static_cast<unsigned char>(x)) == Fold(static_cast<unsigned char>(y));
           });
}

// Menu text marks its access key with an ampersand, which may sit elsewhere or be absent in the
// caption compared with it: "Pin to Tas&kbar" becomes "Pin to Taskbar".
std::string WithoutAmpersands(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    return text;
}

uint32_t CaptionId(bool pin, bool taskbar) { return taskbar ? (pin ? 5386 : 5387) : (pin ? 5381 : 5382); }

// An automation call that failed: the shell raised.
struct TShellError {};

// One object reference, released at the end of its scope.
class TDispatch {
public:
    TDispatch() = default;
    // Takes over the caller's reference without AddRef; the destructor releases it.
    explicit TDispatch(IDispatch* p) : p_(p) {}
    TDispatch(const TDispatch&) = delete;
    TDispatch& operator=(const TDispatch&) = delete;
    TDispatch(TDispatch&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~TDispatch() {
        if (p_) p_->Release();
    }
    IDispatch* get() const { return p_; }

    // Calls a member; a failed call, or a call on Nothing, raises.
    VARIANT Call(const char* name, WORD flags, std::vector<VARIANT> args = {}) const {
        // The argument VARIANTs may own strings, so they are freed here before raising; otherwise
        // they are handed on to the invoke. The caller owns the returned VARIANT and must clear
        // it.
        if (!p_) {
            for (VARIANT& a : args) VariantClear(&a);
            throw TShellError{};
        }
        VARIANT result;
        VariantInit(&result);
        if (FAILED(com::invoke_by_name(p_, name, flags, std::move(args), &result))) throw TShellError{};
        return result;
    }
    void Run(const char* name) const {
        VARIANT v = Call(name, DISPATCH_METHOD);
        VariantClear(&v);
    }
    // A member that gives an object (Nothing stays null).
    TDispatch Object(const char* name, std::vector<VARIANT> args = {}) const {
        VARIANT v = Call(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
        // The reference in the VARIANT moves into the TDispatch, so this branch must not clear v:
        // that would release an object still in use.
        if (v.vt == VT_DISPATCH) return TDispatch(v.pdispVal);
        VariantClear(&v);
        if (v.vt == VT_EMPTY || v.vt == VT_NULL) return TDispatch();
        throw TShellError{};
    }
    int32_t Number(const char* name) const {
        VARIANT v = Call(name, DISPATCH_PROPERTYGET);
        VARIANT n;
        VariantInit(&n);
        // The conversion goes into a second VARIANT so that v can be cleared before the failure
        // test and does not leak when this raises.
        const HRESULT hr = VariantChangeType(&n, &v, 0, VT_I4);
        VariantClear(&v);
        if (FAILED(hr)) throw TShellError{};
        return n.lVal;
    }
    std::string Text(const char* name) const {
        VARIANT v = Call(name, DISPATCH_PROPERTYGET);
        VARIANT t;
        VariantInit(&t);
        const HRESULT hr = VariantChangeType(&t, &v, 0, VT_BSTR);
        VariantClear(&v);
        if (FAILED(hr)) throw TShellError{};
        std::string out = Ansi(t.bstrVal);
        VariantClear(&t);
        return out;
    }

private:
    IDispatch* p_ = nullptr;
};

VARIANT TextArg(const std::string& text) {
    const std::u16string w = Wide260(text);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return v;
}

VARIANT NumberArg(int32_t n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

TDispatch CreateShell() {
    CLSID clsid{};
    IDispatch* shell = nullptr;
    // COM must already be initialized on this thread; PinShellItem calls CoInitialize before it
    // gets here.
    if (FAILED(CLSIDFromProgID(u"Shell.Application", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&shell))))
        throw TShellError{};
    return TDispatch(shell);
}

// The verbs of the file's item: its folder's Namespace (which must exist), the item by
// name, its verbs; none when the item or its verbs cannot be had.
TDispatch ItemVerbs(const TDispatch& shell, const std::string& file, int32_t& count) {
    count = 0;
    // A missing folder comes back as Nothing, and the ParseName call on it raises out of this
    // function, which PinShellItem reports as EXCEPT. Failures from the Verbs call on, including
    // one on a missing item, are caught below and mean no verbs, which lets PinShellItem turn to
    // the alternate file.
    TDispatch folder = shell.Object("Namespace", {TextArg(RemoveBackslash(ExtractFilePath(file)))});
    TDispatch item = folder.Object("ParseName", {TextArg(ExtractFileName(file))});
    try {
        TDispatch verbs = item.Object("Verbs");
        count = verbs.get() ? verbs.Number("Count") : 0;
        return verbs;
    } catch (const TShellError&) {
        count = 0;
        return TDispatch();
    }
}

// Renames the pinned link of `from` to the name of `to` in the pinned-item folders still wanted.
void RenamePinned(const std::string& from, const std::string& to, bool taskbar, bool startMenu) {
    const std::string quickLaunch = GetQuickLaunchFolder();
    if (quickLaunch.empty()) return;
    for (const auto& [wanted, kind] : {std::pair{taskbar, "TaskBar"}, std::pair{startMenu, "StartMenu"}}) {
        if (!wanted) continue;
        const std::string folder = quickLaunch + "User Pinned\\" + kind + "\\";
        const std::string source = folder + ExtractFileNameNoExt(from) + ".lnk";
        const std::string target = folder + ExtractFileNameNoExt(to) + ".lnk";
        // Flags of 0 refuse to replace an existing target, and the result is ignored: where there
        // is no pinned link, nothing changes. With from as C:\App\Foo.exe the source is Foo.lnk in
        // the pinned folder.
        MoveFileExA(source.c_str(), target.c_str(), 0);
    }
}

}  // namespace

// One link object does the work through several interfaces: IPersistFile loads the shortcut,
// IPropertyStore takes the identity, and IPersistFile writes the file back. A failure at any step
// before Save ends quietly with the file not saved. The caller must have initialized COM on this
// thread.
void SetShortcutAppUserModelID(const std::string& shortcut, const std::string& identity) {
    if (!FileExistsAnsi(shortcut)) return;
    using TPropVariantClear = HRESULT (*)(PROPVARIANT*);
    using TStrDup = HRESULT (*)(LPCWSTR, LPWSTR*);
    const auto clear = reinterpret_cast<TPropVariantClear>(GetProcAddress(LoadLibraryA("ole32.dll"), "PropVariantClear"));
    const auto dup = reinterpret_cast<TStrDup>(GetProcAddress(LoadLibraryA("shlwapi.dll"), "SHStrDupW"));
    if (!clear || !dup) return;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))) ||
        !link)
        return;
    IPersistFile* file = nullptr;
    IPropertyStore* store = nullptr;
    const std::u16string name = Wide260(shortcut);
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(name.c_str(), kStgmReadWrite)) &&
        SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
        PROPVARIANT value{};
        const std::u16string id = Wide260(identity);
        if (SUCCEEDED(dup(id.c_str(), &value.pwszVal))) {
            value.vt = VT_LPWSTR;
            if (SUCCEEDED(store->SetValue(PKEY_AppUserModel_ID, value)) && SUCCEEDED(store->Commit())) {
                clear(&value);
                file->Save(name.c_str(), TRUE);
            }
            // Also reached after the clear before Save. That one left the value as VT_EMPTY, so
            // the string is not freed twice.
            clear(&value);
        }
    }
    if (store) store->Release();
    if (file) file->Release();
    link->Release();
}

std::string GetSystemFolderPath() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return IncludeBackslash(folder);
}

std::string GetQuickLaunchFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    // The buffer is one byte larger than the size offered to the registry call: a registry string
    // may be stored without its terminating zero, and the spare byte stays zero.
    char value[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExA(key, "AppData", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    const std::string appData(value, strnlen(value, std::min<size_t>(size, MAX_PATH)));
    if (appData.empty()) return {};
    return IncludeBackslash(appData) + "Microsoft\\Internet Explorer\\Quick Launch\\";
}

std::string LoadStringFromModule(const std::string& module, uint32_t id) {
    HMODULE library = LoadLibraryA(module.c_str());
    if (!library) return {};
    char text[260] = {};
    const int n = LoadStringA(library, id, text, sizeof text);
    FreeLibrary(library);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// Collects the caption in every language found, because the shell may show the verb in any of
// them. Taskbar captions are looked for only from version 6.0 on; before that their list is empty
// and matches nothing.
std::vector<std::string> VerbCaptions(bool pin, bool taskbar) {
    const uint32_t id = CaptionId(pin, taskbar);
    std::vector<std::string> captions;
    // The first spelling of a caption stays; later ones that differ only in case are dropped, as
    // are modules without the string.
    const auto add = [&](const std::string& caption) {
        if (caption.empty()) return;
        for (const std::string& c : captions)
            if (SameCaption(c, caption)) return;
        captions.push_back(caption);
    };
    const std::string system = GetSystemFolderPath();
    if (AtLeast(WindowsVersion(), 6, 0)) {
        // One resource file per installed language, in the system folder's language folders.
        for (const std::string& file : ScanFilesRecursive(system + "shell32.dll.mui", true))
            add(LoadStringFromModule(file, id));
    } else if (!taskbar) {
        add(LoadStringFromModule(system + "shell32.dll", id));
    }
    std::sort(captions.begin(), captions.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return Fold(static_cast<unsigned char>(x)) < Fold(static_cast<unsigned char>(y));
        });
    });
    return captions;
}

bool IsPinVerb(const std::string& caption, const std::vector<std::string>& captions) {
    for (const std::string& c : captions)
        if (SameCaption(caption, c)) return true;
    // The caption as written is tried first; only then are copies without access keys compared, so
    // a caption that differs just in its ampersand still matches.
    const std::string bare = WithoutAmpersands(caption);
    for (const std::string& c : captions)
        if (SameCaption(bare, WithoutAmpersands(c))) return true;
    return false;
}

bool IsPinVerb(const std::string& caption, bool pin, bool taskbar) {
    // Reads the resource files again on each call; a loop over verbs should load the list once and
    // use the other form.
    return IsPinVerb(caption, VerbCaptions(pin, taskbar));
}

// result ends as FILE when neither file exists, as EXCEPT when the shell raised, and otherwise
// empty, even if no verb matched. The item's verbs are searched for the wanted captions and the
// matching ones run; what stays undone goes to the alternate in a nested call, which writes to the
// same result.
void PinShellItem(const std::string& file, const std::string& alternate, bool taskbar, bool startMenu, bool pin,
                  const TPinVerbCallback& callback, std::string& result) {
    result = "FILE";
    if (!FileExistsAnsi(file) && !FileExistsAnsi(alternate)) return;
    bool initializedHere = false;
    if (!pinInitializedCom) {
        // Success, which includes COM being already initialized in the same mode, must be balanced
        // by one CoUninitialize; initializedHere remembers that.
        initializedHere = SUCCEEDED(CoInitialize(nullptr));
        pinInitializedCom = initializedHere;
    }
    result.clear();
    const OSVERSIONINFOA version = WindowsVersion();
    // A target not asked for, or not offered by this Windows version, counts as done: the taskbar
    // needs 6.1, the Start menu 5.1. On 6.0 with both asked, only the Start menu is tried.
    bool taskbarDone = !taskbar || !AtLeast(version, 6, 1);
    bool startDone = !startMenu || !AtLeast(version, 5, 1);
    bool alternateRoute = false;
    if (!taskbarDone || !startDone) {
        // The shell objects live inside this block, so they are released before CoUninitialize
        // runs.
        try {
            // The caption lists are loaded once for all verbs of this call.
            const std::vector<std::string> startCaptions = startDone ? std::vector<std::string>() : VerbCaptions(pin, false);
            const std::vector<std::string> taskbarCaptions =
                taskbarDone ? std::vector<std::string>() : VerbCaptions(pin, true);
            const TDispatch shell = CreateShell();
            int32_t count = 0;
            const TDispatch verbs = ItemVerbs(shell, file, count);
            // Without verbs the alternate takes over if it exists. With no alternate given, the
            // loop below runs zero times and both flags stay as they are.
            if (count <= 0 && !alternate.empty()) {
                alternateRoute = FileExistsAnsi(alternate);
            } else {
                // The callback counts from 1 while Item counts from 0. The loop stops as soon as
                // both targets are done, so the callback may not see every verb.
                for (int32_t i = 1; i <= count && !(taskbarDone && startDone); ++i) {
                    const TDispatch verb = verbs.Object("Item", {NumberArg(i - 1)});
                    const std::string name = verb.Text("Name");
                    if (callback) callback(name, i, 0, count);
                    if (!startDone && IsPinVerb(name, startCaptions)) {
                        verb.Run("DoIt");
                        startDone = true;
                    }
                    if (!taskbarDone && IsPinVerb(name, taskbarCaptions)) {
                        verb.Run("DoIt");
                        taskbarDone = true;
                    }
                }
                alternateRoute = !(taskbarDone && startDone) && FileExistsAnsi(alternate);
            }
        } catch (const TShellError&) {
            result = "EXCEPT";
            alternateRoute = false;
        }
    }
    if (alternateRoute) {
        // What is done is not asked again; the alternate's pinned links carry the file's name.
        const bool wantTaskbar = !taskbarDone;
        const bool wantStart = !startDone;
        // The pinned link is expected to bear the name of the item that was pinned. For file
        // Foo.exe and alternate Bar.exe, unpinning first renames Foo.lnk to Bar.lnk, so that the
        // alternate's link is there to remove; pinning renames the new Bar.lnk to Foo.lnk
        // afterwards.
        if (!pin) RenamePinned(file, alternate, wantTaskbar, wantStart);
        // The empty alternate ends the nesting at one level.
        PinShellItem(alternate, std::string(), wantTaskbar, wantStart, pin, callback, result);
        if (pin) RenamePinned(alternate, file, wantTaskbar, wantStart);
    }
    // Only the call that initialized COM closes it; a nested call that found the flag set has
    // initializedHere false.
    if (initializedHere) {
        CoUninitialize();
        pinInitializedCom = false;
    }
}

}  // namespace tarvex::sys
