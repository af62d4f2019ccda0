/*
 * Plays a Flash movie inside a dialog control. LoadMovie has CreatePlayer make the COM player,
 * which may first register the bundled control, then checks that the movie is fully loaded and
 * registers and retries once if it is not. It then sizes the frame and the inner window from the
 * rectangle in the movie's header, sets looping and sends the window a click. These steps share
 * player_ and window_, which FreePlayer drops together. A failed load ends in Fail, which shows a
 * message as the caption.
 */
#include "dialogs/FlashFrame.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <vector>

#include "com/dispatch.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "flash/FlashPlayer.h"
#include "machine/stores.h"
#include "script/RuntimeMessages.h"
#include "system/FileUtils.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/version.h"

namespace tarvex {

// Source path for CopyBundledFlash. It is read on each LoadMovie, so it has to be set before the
// first movie is loaded.
std::string BundledFlashControl;

namespace {

constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint64_t kMkLButton = 0x0001;
// A SWF file starts with 3 bytes of signature, 1 of version and 4 of length; the rectangle follows
// them.
constexpr size_t kHeaderOffset = 8;
// The widest rectangle takes 5 + 4 * 31 = 129 bits, which needs 17 bytes.
constexpr size_t kHeaderBytes = 17;

// The four fields of the header's rectangle (Xmin, Xmax, Ymin, Ymax), read most significant
// bit first after their 5-bit width.
std::optional<std::array<uint32_t, 4>> SwfRect(const std::string& bits) {
    size_t at = 0;
    const size_t available = bits.size() * 8;
    // Does not check the end of the string itself; both uses below compare with the available bits
    // first.
    const auto read = [&](unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++at) {
            const auto byte = static_cast<uint8_t>(bits[at / 8]);
            v = (v << 1) | ((byte >> (7 - at % 8)) & 1u);
        }
        return v;
    };
    if (available < 5) return std::nullopt;
    const unsigned n = read(5);
    // With a field width of 15 the rectangle needs 5 + 60 = 65 bits, so 9 bytes must be there. A
    // shorter header gives no rectangle instead of a read past the end.
    if (at + 4 * n > available) return std::nullopt;
    std::array<uint32_t, 4> r{};
    for (uint32_t& field : r) field = read(n);
    return r;
}

// The file version of a file's version record (major.minor in the high half, build and
// revision in the low), 0 when it has none.
uint64_t FileVersion(const std::string& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return 0;
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return 0;
    // Will point into block, so block has to live until the version has been read out.
    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO)) return 0;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    return static_cast<uint64_t>(info->dwFileVersionMS) << 32 | info->dwFileVersionLS;
}

std::string SystemFolder() {
    char buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, which is more than was
    // written; hence the limit.
    std::string folder(buffer, std::min<UINT>(n, MAX_PATH));
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

// Takes over the value: it is cleared here whether or not the call succeeds, so a caller must not
// free its string again. A property put has to name its argument DISPID_PROPERTYPUT.
HRESULT PutProperty(IDispatch* target, DISPID id, VARIANT value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = &value;
    params.cArgs = 1;
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
    const HRESULT hr = target->Invoke(id, GUID{}, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    VariantClear(&value);
    return hr;
}

}  // namespace

std::string ReadSwfHeaderBits(const std::string& path) {
    DWORD error = 0;
    const std::string host = win32::HostPathOf(path.c_str(), &error);
    if (host.empty()) return {};
    std::ifstream in(host, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(kHeaderOffset))) return {};
    std::string bits(kHeaderBytes, '\0');
    in.read(bits.data(), static_cast<std::streamsize>(bits.size()));
    // A file that ends early gives a shorter string, which SwfRect then measures; one that cannot
    // be opened gives an empty one.
    bits.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bits;
}

std::optional<int32_t> SwfMovieWidth(const std::string& headerBits) {
    const auto r = SwfRect(headerBits);
    if (!r) return std::nullopt;
    // The rectangle is in twips, 20 to a pixel: an Xmax of 11000 gives 550.
    return static_cast<int32_t>((*r)[1] / 20);
}

std::optional<int32_t> SwfMovieHeight(const std::string& headerBits) {
    const auto r = SwfRect(headerBits);
    if (!r) return std::nullopt;
    return static_cast<int32_t>((*r)[3] / 20);
}

bool CopyBundledFlash(const std::string& target) {
    return CopyFileA(BundledFlashControl.c_str(), target.c_str(), FALSE) != FALSE;
}

// ---- TFlashFrame

TFlashFrame::TFlashFrame(std::string className, vcl::TComponent* owner) : vcl::TControl(std::move(className), owner) {}

TFlashFrame::~TFlashFrame() {
    FreePlayer();
    // After FreePlayer, since the player must be released while COM is still initialized.
    if (comInitialized_) CoUninitialize();
}

void TFlashFrame::FreePlayer() {
    if (player_) player_->Release();
    player_ = nullptr;
    window_.reset();
}

bool TFlashFrame::RegisterFlash() {
    if (!GetBool("AutoRegisterFlash")) return false;
    try {
        const std::string target = SystemFolder() + "flash.ocx";
        // Without the rights to write there the copy fails and whatever "flash.ocx" is
        // present gets registered.
        CopyBundledFlash(target);
        // The library is loaded from where the file functions put it (under WOW64 the 32-bit
        // system folder).
        DWORD error = 0;
        const std::string host = win32::HostPathOf(target.c_str(), &error);
        if (host.empty()) return false;
        HMODULE library = LoadLibraryA(host.c_str());
        if (!library) return false;
        const auto reg = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(library, "DllRegisterServer"));
        // The result of the registration is not looked at: true from this method means that the
        // entry point was there and was called.
        if (reg) reg();
        FreeLibrary(library);
        return reg != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

bool TFlashFrame::TryCreate() {
    // The flag makes one CoInitialize match the one CoUninitialize in the destructor, however many
    // players the frame creates.
    if (!comInitialized_) comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
    void* object = nullptr;
    if (FAILED(CoCreateInstance(flash::CLSID_ShockwaveFlash, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object)) ||
        !object)
        return false;
    player_ = static_cast<IDispatch*>(object);
    return true;
}

bool TFlashFrame::CreatePlayer(const std::string& movie) {
    FreePlayer();
    bool success = true;
    const std::string system = SystemFolder();
    uint64_t highest = 0;
    // Scanned before the copy below is written: "myflash.ocx" matches this pattern too and would
    // be compared with itself.
    for (const std::string& file : sys::FindFilesRecursive(system + "*flash*.ocx", true))
        highest = std::max(highest, FileVersion(file));
    const std::string mine = system + "myflash.ocx";
    CopyBundledFlash(mine);
    // An equal version keeps the installed control. Major and minor sit in the high half, so 10.0
    // beats 9.9 whatever the build numbers are.
    if (FileVersion(mine) > highest) RegisterFlash();
    DeleteFileA(mine.c_str());

    if (!TryCreate()) {
        // The control is not registered (or not usable): register the setup's own.
        if (!RegisterFlash() || !TryCreate()) success = false;
    }
    if (!success) {
        FreePlayer();
        return false;
    }
    window_ = std::make_unique<vcl::TControl>("TShockwaveFlash", this);
    window_->SetParent(this);
    window_->SetPropText("Name", "ShockwaveFlash");
    // The control's own window: what the frame sends it is kept with its other calls.
    window_->WindowProc = [](vcl::TMessage& m) {
        machine::RecordAction("flash", "Message " + std::to_string(m.msg) + " " + std::to_string(m.wParam) + " " +
                                           std::to_string(m.lParam));
    };
    window_->Handle();
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = flash::ToBstr(movie);
    PutProperty(player_, flash::kDispMovie, text);
    return true;
}

int32_t TFlashFrame::PercentLoaded() {
    // No player, a failed call and a result of another type all count as 0, which LoadMovie treats
    // as not loaded.
    if (!player_) return 0;
    VARIANT result;
    VariantInit(&result);
    if (FAILED(com::invoke_by_name(player_, "PercentLoaded", DISPATCH_METHOD, {}, &result))) return 0;
    const int32_t percent = result.vt == VT_I4 ? result.lVal : 0;
    VariantClear(&result);
    return percent;
}

void TFlashFrame::Fail() {
    FreePlayer();
    SetPropText("Caption", RuntimeMessage(TMessageId::UnableToPlayFlashMovie));
}

void TFlashFrame::LoadMovie(const std::string& movie) {
    if (!CreatePlayer(movie)) return Fail();
    // A control that was created but did not load the movie gets one more chance, with the bundled
    // control registered in between.
    if (PercentLoaded() != 100) {
        FreePlayer();
        if (!RegisterFlash()) return Fail();
        if (!CreatePlayer(movie) || PercentLoaded() != 100) return Fail();
    }
    const std::string header = ReadSwfHeaderBits(movie);
    const std::optional<int32_t> width = SwfMovieWidth(header), height = SwfMovieHeight(header);
    if (GetBool("AutoSize") && width && height) {
        SetInt("Width", *width);
        SetInt("Height", *height);
    }
    // Comes after AutoSize so that the player takes the frame's new width and height.
    if (GetBool("AutoScale")) {
        window_->SetPropText("Align", "alClient");
        window_->SetInt("Left", 0);
        window_->SetInt("Top", 0);
        window_->SetInt("Width", GetInt("Width"));
        window_->SetInt("Height", GetInt("Height"));
    } else {
        window_->SetInt("Left", 0);
        window_->SetInt("Top", 0);
        // A movie whose size cannot be read leaves an empty player rather than a negative one.
        window_->SetInt("Width", std::max(0, width.value_or(0) - 2));
        window_->SetInt("Height", std::max(0, height.value_or(0) - 2));
    }
    VARIANT loop;
    VariantInit(&loop);
    loop.vt = VT_BOOL;
    // A COM boolean is true as -1, so a plain 1 would not do.
    loop.boolVal = GetBool("Loop") ? VARIANT_TRUE : VARIANT_FALSE;
    PutProperty(player_, flash::kDispLoop, loop);  // errors ignored
    vcl::SendMessageTo(window_->Handle(), kWmLButtonDown, kMkLButton, 0);
}

void TFlashFrame::Play() {
    if (!player_) return;
    VARIANT result;
    VariantInit(&result);
    com::invoke_by_name(player_, "Play", DISPATCH_METHOD, {}, &result);
    VariantClear(&result);
}

void TFlashFrame::Stop() {
    if (!player_) return;
    VARIANT result;
    VariantInit(&result);
    com::invoke_by_name(player_, "Stop", DISPATCH_METHOD, {}, &result);
    VariantClear(&result);
    // Stopping also gives up the player, so a later Play does nothing until LoadMovie has run
    // again.
    FreePlayer();
}

void RegisterFlashFrameClass() {
    // Every TPoolTemplate constructor calls this; the flag lets the class be registered once.
    static std::once_flag once;
    std::call_once(once, [] {
        vcl::RegisterControlClass("TFlashFrame", [](const std::string& className, vcl::TComponent* owner) {
            return std::unique_ptr<vcl::TControl>(std::make_unique<TFlashFrame>(className, owner));
        });
    });
}

}  // namespace tarvex
