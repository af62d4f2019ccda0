// The web download of media blocks on its two roads.
#include "install/WebDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "http/http.h"
#include "install/SetupLog.h"
#include "machine/paths.h"
#include "rtl/strings.h"
#include "rtl/threads.h"
#include "script/RuntimeMessages.h"
#include "statements/TextStatements.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "win32/urlmon.h"

namespace tarvex {

std::atomic<bool> LightDownloadEnabled{true};
std::atomic<uint32_t> ProgressNotifyWindow{0};

std::string& LastCacheFile() {
    static std::string file;
    return file;
}

namespace {

std::string& LastCacheUrl() {
    static std::string url;  // the URL the last cache file came from
    return url;
}

constexpr const char* kInternetSettings = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::unique_ptr<TzetWebForm> gForm;  // main thread creates and frees it

// What one transfer keeps between its callbacks. Each transfer has its own: one the watchdog
// gave up may still be inside the transfer library while the next one runs, and neither may
// touch the other's counts or abort flag.
struct TDownloadState {
    TWebProgressCallback progress;
    std::string url;
    std::string cacheCopyTarget;
    bool copied = false;
    int64_t bytesReceived = 0;
    int64_t bytesTotal = 0;
    int32_t lastPercent = 0;
    std::string lastText;  // of the last report on the HTTP road
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();
    std::atomic<bool> abort{false};  // set from any thread
    std::string failure;             // why the transfer failed: the first cause met
    // The progress rule: bytes of this transfer so far, and the current window's start.
    int64_t transferred = 0;
    int64_t windowPosition = 0;
    std::chrono::steady_clock::time_point windowStart = std::chrono::steady_clock::now();
    // The light road's room: checked once the reply's length is known.
    bool roomChecked = false;
    bool cachedCopy = false;  // the cache's current copy is the download: only its copy needs room
    int64_t room = INT64_MAX;
    int32_t copies = 1;  // the cache file and its copy share one drive: each byte takes room twice
};

// The transfers running now and an abort asked for before the next one starts.
struct TTransfers {
    std::mutex m;  // guards the fields
    std::vector<std::shared_ptr<TDownloadState>> running;
    bool abortRequested = false;
};
TTransfers gTransfers;

// The transfer of the calling thread: the callbacks of both roads run on the thread that
// started the transfer.
thread_local TDownloadState* tState = nullptr;

TDownloadState& State() {
    static TDownloadState idle;  // callbacks met outside a transfer report into nothing
    return tState ? *tState : idle;
}

bool Aborted() { return tState && tState->abort; }

// The first cause of a failure is the one reported.
bool Fail(TDownloadState& state, const std::string& why) {
    if (state.failure.empty()) state.failure = why;
    return false;
}

constexpr const char* kCancelledText = "the download was cancelled";

// Reasonable progress: at least kMinimumBytesPerSecond on average over every window of
// ProgressWindowSeconds. A server that sends nothing for a window (a stall) and one that
// trickles are given up alike, on both roads.
constexpr int64_t kMinimumBytesPerSecond = 1024;

int32_t ProgressWindowSeconds() {
    const int32_t seconds = ReceiveTimeoutSeconds.load();
    return seconds > 0 ? seconds : 60;
}

std::string StallText(int32_t seconds) {
    return "the download stalled: less than " + FormatThousands64(kMinimumBytesPerSecond) +
           " bytes a second came for " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

void StartWatch(TDownloadState& state) {
    state.windowStart = std::chrono::steady_clock::now();
    state.windowPosition = state.transferred;
}

// False (with the cause) once a window has passed with too few bytes.
bool Progressing(TDownloadState& state) {
    const int32_t window = ProgressWindowSeconds();
    const auto now = std::chrono::steady_clock::now();
    if (now - state.windowStart < std::chrono::seconds(window)) return true;
    if (state.transferred - state.windowPosition < kMinimumBytesPerSecond * window) return Fail(state, StallText(window));
    state.windowStart = now;
    state.windowPosition = state.transferred;
    return true;
}

// The free bytes of the drive that holds the (Windows) file `target`, as the machine reports
// them to the caller (its nearest existing folder asked); no limit when the machine cannot tell.
int64_t FreeBytes(const std::string& target) {
    std::string folder = target.substr(0, target.find_last_of("\\/") + 1);
    while (!folder.empty()) {
        ULARGE_INTEGER avail{}, total{}, totalFree{};
        if (GetDiskFreeSpaceExA(folder.c_str(), &avail, &total, &totalFree))
            return avail.QuadPart > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                      : static_cast<int64_t>(avail.QuadPart);
        folder.pop_back();
        folder = folder.substr(0, folder.find_last_of("\\/") + 1);
    }
    return INT64_MAX;
}

// Whether two (Windows) files lie on one host file system: their nearest existing folders'.
bool SameDrive(const std::string& a, const std::string& b) {
    const auto device = [](const std::string& path) -> std::optional<dev_t> {
        std::filesystem::path p = machine::ResolveAnsi(path).host;
        for (; !p.empty(); p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0) return st.st_dev;
            if (p == p.parent_path()) break;
        }
        return std::nullopt;
    };
    const auto da = device(a), db = device(b);
    return da && db && *da == *db;
}

// `copies` 2: the web cache's copy and the block share the drive.
std::string DoesNotFit(int64_t length, int64_t free, const std::string& target, int32_t copies = 1) {
    return "the block of " + FormatThousands64(length) + " bytes does not fit the " + FormatThousands64(free) +
           " bytes free on the drive of " + target +
           (copies == 2 ? " (it needs the room twice there: for the web cache's copy and for the block)" : "");
}

// The user's receive time-out, remembered while a light-weight download runs; put back when
// the download ends or when a watchdog gives the download up, whichever comes first.
struct TSavedTimeout {
    std::mutex m;  // guards the fields
    bool active = false;
    bool existed = false;
    bool keyCreated = false;  // the download made the Internet Settings key itself
    DWORD value = 0;
};
TSavedTimeout gTimeout;

void RememberAndSetTimeout(int32_t seconds) {
    std::lock_guard g(gTimeout.m);
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        &disposition) != 0)
        return;
    gTimeout.keyCreated = disposition == REG_CREATED_NEW_KEY;
    DWORD value = 0, size = sizeof value, type = 0;
    gTimeout.existed =
        RegQueryValueExA(key, "ReceiveTimeout", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == 0 &&
        type == REG_DWORD;
    gTimeout.value = gTimeout.existed ? value : 2147483647u;
    const DWORD ms = static_cast<DWORD>(seconds) * 1000u;
    RegSetValueExA(key, "ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    RegCloseKey(key);
    gTimeout.active = true;
}

void RestoreTimeout() {
    std::lock_guard g(gTimeout.m);
    if (!gTimeout.active) return;
    gTimeout.active = false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_WRITE, &key) != 0) return;
    if (gTimeout.existed)
        RegSetValueExA(key, "ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&gTimeout.value),
                       sizeof gTimeout.value);
    else
        RegDeleteValueA(key, "ReceiveTimeout");
    // A key the download made goes again when nothing else came into it meanwhile.
    bool empty = false;
    if (gTimeout.keyCreated) {
        char name[256];
        DWORD length = sizeof name;
        empty = RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != 0;
        length = sizeof name;
        empty = empty && RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != 0;
    }
    RegCloseKey(key);
    if (empty) RegDeleteKeyA(HKEY_CURRENT_USER, kInternetSettings);
    gTimeout.keyCreated = false;
}

void NotifyWindow() { rtl::WakeMainThread(); }

std::string Narrow(LPCWSTR text) {
    std::string s;
    for (const char16_t* p = text; p && *p; ++p) s.push_back(*p < 0x100 ? static_cast<char>(*p) : '?');
    return s;
}

// The bind-status callback of one light-weight download.
class TUrlCallBack final : public IBindStatusCallback {
public:
    explicit TUrlCallBack(ThvrkLiteWeightDownLoader& owner) : owner_(owner) {}
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }

    HRESULT OnStartBinding(DWORD, void*) override {
        return Guard([&] {
            if (owner_.OnBegin) owner_.OnBegin();
            return 0;
        });
    }
    HRESULT OnLowResource(DWORD) override {
        return Guard([&] {
            if (owner_.OnLowResource) owner_.OnLowResource();
            return 0;
        });
    }
    HRESULT OnProgress(ULONG position, ULONG maximum, ULONG status, LPCWSTR text) override {
        if (held_ || Aborted()) return kE_ABORT;
        return Guard([&]() -> HRESULT {
            bool cancel = false;
            if (status == 5 && !downloadingFired_) {
                downloadingFired_ = true;
                if (owner_.OnDownloading) owner_.OnDownloading(maximum, cancel);
                if (cancel) return kE_ABORT;
            }
            if (owner_.OnProgress) owner_.OnProgress(position, maximum, status, BindStatusName(status), Narrow(text), cancel);
            return cancel ? kE_ABORT : 0;
        });
    }
    HRESULT OnStopBinding(HRESULT result, LPCWSTR error) override {
        stopText_ = Narrow(error);
        return Guard([&] {
            if (owner_.OnEnd) {
                char text[512] = {};
                FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(result), 0, text, sizeof text, nullptr);
                owner_.OnEnd(result == kE_ABORT, result != 0 && result != 1 && result != kE_ABORT, text, result);
            }
            return 0;
        });
    }

    void RaiseHeld() {
        if (held_) std::rethrow_exception(held_);
    }
    const std::string& StopText() const { return stopText_; }

private:
    template <class F>
    HRESULT Guard(F f) {
        try {
            return f();
        } catch (...) {
            held_ = std::current_exception();
            return kE_ABORT;
        }
    }
    ThvrkLiteWeightDownLoader& owner_;
    ULONG refs_ = 1;
    std::exception_ptr held_;
    bool downloadingFired_ = false;
    std::string stopText_;  // the download's own words for how it ended
};

// Error boxes of the system are kept away while the library is loaded (the layer has none),
// and the libraries are given back in every case.
struct TLibrary {
    HMODULE h;
    explicit TLibrary(const char* name) : h(LoadLibraryA(name)) {}
    ~TLibrary() {
        if (h) FreeLibrary(h);
    }
};

std::string MessageText(int32_t line) { return RuntimeMessage(static_cast<TMessageId>(line - 1)); }

bool CopyCacheFile(const std::string& cacheFile, const std::string& target) {
    if (!rtl::SameText(cacheFile, target)) DeleteFileA(target.c_str());
    const size_t slash = target.find_last_of('\\');
    if (slash != std::string::npos) {
        const machine::HostPath folder = machine::ResolveAnsi(target.substr(0, slash));
        std::error_code ec;
        std::filesystem::create_directories(folder.host, ec);
    }
    if (rtl::SameText(cacheFile, target)) return true;
    return CopyFileA(cacheFile.c_str(), target.c_str(), FALSE) != 0;
}

// Light-weight progress of the download form.
void LightProgress(ULONG position, ULONG maximum, ULONG status, const std::string& extra, bool& cancel) {
    TDownloadState& state = State();
    if (status == 14) {
        LastCacheFile() = extra;
        // The cache knows the address without its user and password (they travel apart).
        std::string plain = state.url, user, password;
        SplitUrlCredentials(plain, user, password);
        LastCacheUrl() = plain;
    }
    if (tState) {
        state.transferred = position;
        if (!Progressing(state)) {
            cancel = true;
            return;
        }
        if (status == 10) state.cachedCopy = true;
        // Before the body: the block and, on the cache's drive, its copy must fit the drive
        // of the target; a length not announced is watched as it grows.
        if (!state.roomChecked && (status == 4 || status == 5)) {
            state.roomChecked = true;
            state.room = FreeBytes(state.cacheCopyTarget);
            state.copies = !state.cachedCopy && SameDrive(LastCacheFile(), state.cacheCopyTarget) ? 2 : 1;
        }
        if (state.roomChecked) {
            const int64_t length = maximum != 0 ? static_cast<int64_t>(maximum) : static_cast<int64_t>(position);
            if (length > state.room / state.copies) {
                Fail(state, DoesNotFit(length, state.room, state.cacheCopyTarget, state.copies));
                WriteSetupLog("      The web media block of " + std::to_string(length) + " bytes does not fit the " +
                              std::to_string(state.room) + " bytes free for " + state.cacheCopyTarget +
                              (state.copies == 2 ? " with its copy in the web cache" : "") + ": not downloaded");
                cancel = true;
                return;
            }
        }
    }
    const std::string message = MessageText(54 + static_cast<int32_t>(status <= 33 ? status : 0));
    std::string text = message.empty() ? extra : message + " " + extra;
    int32_t percent = 1;
    if (maximum != 0) {
        const int64_t p = static_cast<int64_t>(position) * 100 / maximum + 1;
        percent = static_cast<int32_t>(p > 100 ? 100 : p);
    }
    const std::string transferring = MessageText(59);
    if (!transferring.empty() && text.rfind(transferring, 0) == 0) {
        text = FormatThousands64(position) + " " + MessageText(22);
        if (maximum != 0) text += ", " + std::to_string(percent) + MessageText(21);
    }
    const bool go = state.progress ? state.progress(percent, text) : true;
    cancel = !go;
    if (!go) {
        Fail(state, kCancelledText);
        return;
    }
    NotifyWindow();
    if (status == 6) {
        state.copied = CopyCacheFile(LastCacheFile(), state.cacheCopyTarget);
        if (!state.copied) Fail(state, "the downloaded file could not be copied to " + state.cacheCopyTarget);
    }
}

// The HTTP road's progress for one received chunk; false cancels.
bool HttpProgress(size_t chunk) {
    TDownloadState& state = State();
    state.bytesReceived += static_cast<int64_t>(chunk);
    state.transferred += static_cast<int64_t>(chunk);
    if (!Progressing(state)) return false;
    int32_t percent = 0;
    if (state.bytesTotal == 0) {
        percent = (state.lastPercent + 1) % 101;
    } else {
        const int64_t p = state.bytesReceived * 100 / state.bytesTotal + 1;
        percent = static_cast<int32_t>(p > 100 ? 100 : p);
    }
    std::string text = FormatThousands64(state.bytesReceived) + " " + MessageText(22);
    if (state.bytesTotal != 0) text += ", " + std::to_string(percent) + MessageText(21);
    const bool go = state.progress ? state.progress(percent, text) : true;
    state.lastPercent = percent;
    state.lastText = text;
    state.lastReport = std::chrono::steady_clock::now();
    if (go)
        NotifyWindow();
    else
        Fail(state, kCancelledText);
    return go;
}

// Polled by the HTTP road's transfer: while no data comes, the last report is repeated every
// half second, so that a cancel (the callback answering false) still ends the transfer at once.
bool HttpKeepsGoing() {
    if (Aborted()) return Fail(State(), kCancelledText);
    TDownloadState& state = State();
    if (tState && !Progressing(state)) return false;
    if (!state.progress || std::chrono::steady_clock::now() - state.lastReport < std::chrono::milliseconds(500))
        return true;
    state.lastReport = std::chrono::steady_clock::now();
    const std::string text =
        state.lastText.empty() ? FormatThousands64(state.bytesReceived) + " " + MessageText(22) : state.lastText;
    return state.progress(state.lastPercent, text) || Fail(state, kCancelledText);
}

// The HTTP road. Fails on a transfer error, a reply it cannot read, a range the server did
// not honour as asked, a body shorter or longer than announced and a download that makes no
// reasonable progress; a partial file stays for a later resume. The transfer state's failure
// names the cause.
bool HttpDownload(std::string url, const std::string& target, const std::string& proxyServer,
                  const std::string& proxyPort, const std::string& proxyUser, const std::string& proxyPassword,
                  bool resume) {
    http::TRequest base;
    SplitUrlCredentials(url, base.user, base.password);
    base.url = url;
    base.proxyServer = proxyServer;
    base.proxyPort = proxyPort;
    base.proxyUser = proxyUser;
    base.proxyPassword = proxyPassword;
    base.abortRequested = [] { return !HttpKeepsGoing(); };
    // The client's own limit backs the progress rule: a reply that sends nothing at all ends
    // there even while no callback runs.
    base.stallSeconds = ProgressWindowSeconds();
    TDownloadState& state = State();
    // What a request that did not run to its end failed on, unless an earlier cause is known.
    const auto transferFailed = [&](const http::TResult& r) {
        if (r.timedOut) return Fail(state, StallText(base.stallSeconds));
        return Fail(state, "the connection failed: " + r.error);
    };

    const machine::HostPath host = machine::ResolveAnsi(target);
    std::error_code ec;
    const auto existing = std::filesystem::file_size(host.host, ec);
    state.bytesReceived = ec ? 0 : static_cast<int64_t>(existing);
    state.bytesTotal = 0;

    // The HEAD gives the full length; a server that refuses HEAD leaves it to the GET.
    http::TRequest head = base;
    head.head = true;
    StartWatch(state);
    const http::TResult headResult = http::Perform(head);
    if (!headResult.transferOk) return transferFailed(headResult);
    if (headResult.headers.Bad()) return Fail(state, "the server's reply could not be read");
    const int32_t headStatus = headResult.Status();
    const bool headRefused = headStatus == 405 || headStatus == 501;
    if (headStatus >= 400 && !headRefused) return Fail(state, "the server answered " + std::to_string(headStatus));
    std::optional<int64_t> announced;
    if (!headRefused && headResult.headers.ContentLength()) announced = *headResult.headers.ContentLength();
    if (announced) state.bytesTotal = *announced;

    int64_t rangeStart = -1;
    if (resume && state.bytesReceived > 2048 && (!announced || state.bytesReceived - 2048 < *announced)) {
        state.bytesReceived -= 2048;
        rangeStart = state.bytesReceived;
    } else {
        state.bytesReceived = 0;
    }

    // A block larger than the drive has room for is refused before a byte of it comes: the
    // partial file of it goes too, as no later run could complete it in that room.
    const auto noRoom = [&](int64_t length, int64_t from) {
        const int64_t free = FreeBytes(target);
        if (length - from <= free) return false;
        std::error_code removed;
        std::filesystem::remove(host.host, removed);
        WriteSetupLog("      The web media block of " + std::to_string(length) + " bytes does not fit the " +
                      std::to_string(free) + " bytes free for " + target + ": not downloaded");
        Fail(state, DoesNotFit(length, free, target));
        return true;
    };
    if (announced && noRoom(*announced, state.bytesReceived)) return false;

    http::TRequest get = base;
    get.rangeStart = rangeStart;
    std::FILE* out = nullptr;
    int64_t expected = -1;  // the full length of the file, when known
    // Without a known length the body may take no more than the drive had free when it began:
    // what this transfer writes is what uses that space up.
    int64_t room = INT64_MAX;
    int64_t written = 0;
    bool failed = false;
    // The drive had no room for the body: what came of it is removed, for a rerun would only
    // resume it to fail the same way (and the drive stays full meanwhile).
    bool noRoomLeft = false;
    const auto refuse = [&](const std::string& why) {
        failed = true;
        return Fail(state, why);
    };
    get.onHeaders = [&](const http::TReplyHeaders& h) {
        if (h.Bad()) return refuse("the server's reply could not be read");
        if (h.Status() >= 300) return refuse("the server answered " + std::to_string(h.Status()));
        int64_t offset = 0;
        if (rangeStart >= 0 && h.Status() == 206) {
            if (!h.ContentRange() || h.ContentRange()->first != rangeStart)
                return refuse("the server did not resume at byte " + std::to_string(rangeStart));
            offset = rangeStart;
            if (h.ContentRange()->total >= 0) expected = h.ContentRange()->total;
        } else if (h.Status() == 200) {
            if (h.ContentLength()) expected = *h.ContentLength();
        } else {
            return refuse("the server answered " + std::to_string(h.Status()));
        }
        if (announced && expected >= 0 && expected != *announced)
            return refuse("the server announced " + std::to_string(*announced) + " bytes and then " +
                          std::to_string(expected));
        if (!announced && expected >= 0 && headRefused) state.bytesTotal = expected;
        if (expected < 0 && announced) expected = *announced;
        if (!announced && expected >= 0 && noRoom(expected, offset)) return !(failed = true);
        state.bytesReceived = offset;
        std::filesystem::create_directories(host.host.parent_path(), ec);
        const int fd = machine::OpenForWriting(host.host.string(), O_WRONLY | O_CREAT | (offset > 0 ? 0 : O_TRUNC), 0644);
        if (fd >= 0 && !(out = ::fdopen(fd, "wb"))) ::close(fd);
        if (!out) return refuse("the file " + target + " cannot be written");
        if (offset > 0 && (::ftruncate(fileno(out), offset) != 0 || std::fseek(out, offset, SEEK_SET) != 0))
            return refuse("the file " + target + " cannot be written");
        if (expected < 0) room = FreeBytes(target);
        return true;
    };
    get.onData = [&](const char* data, size_t size) {
        if (!out) return !(failed = true);
        const int64_t after = state.bytesReceived + static_cast<int64_t>(size);
        if (expected >= 0 && after > expected)
            return refuse("the server sent more than the " + std::to_string(expected) + " bytes it announced");
        if (expected < 0 && static_cast<int64_t>(size) > room - written) {
            noRoomLeft = true;
            return refuse(DoesNotFit(written + static_cast<int64_t>(size), room, target));
        }
        if (std::fwrite(data, 1, size, out) != size) {
            noRoomLeft = errno == ENOSPC;
            return refuse(noRoomLeft ? DoesNotFit(after, FreeBytes(target), target)
                                     : "the file " + target + " cannot be written");
        }
        written += static_cast<int64_t>(size);
        return HttpProgress(size);
    };
    StartWatch(state);
    const http::TResult result = http::Perform(get);
    bool ok = result.transferOk && !failed && out != nullptr;
    if (!result.transferOk && !failed) transferFailed(result);
    if (out && std::fclose(out) != 0) ok = Fail(state, "the file " + target + " cannot be written");
    if (noRoomLeft) {
        std::filesystem::remove(host.host, ec);
        state.bytesReceived = 0;
    }
    if (ok && expected >= 0 && state.bytesReceived != expected)
        ok = Fail(state, "the server sent " + std::to_string(state.bytesReceived) + " of the " +
                             std::to_string(expected) + " bytes it announced");
    if (!ok) Fail(state, "the download failed");
    return ok;
}

}  // namespace

bool ThvrkLiteWeightDownLoader::Download(bool toCache, bool& available) {
    available = true;
    LastResult = 0;
    LastErrorText.clear();
    struct TRestore {
        ~TRestore() { RestoreTimeout(); }
    } restore;
    if (const int32_t seconds = ReceiveTimeoutSeconds.load(); seconds != 0) RememberAndSetTimeout(seconds);

    TLibrary urlmon("urlmon.dll");
    using TToFile = decltype(&URLDownloadToFileA);
    using TToCache = decltype(&URLDownloadToCacheFileA);
    const auto toFile = urlmon.h ? reinterpret_cast<TToFile>(GetProcAddress(urlmon.h, "URLDownloadToFileA")) : nullptr;
    const auto toCacheFile =
        urlmon.h ? reinterpret_cast<TToCache>(GetProcAddress(urlmon.h, "URLDownloadToCacheFileA")) : nullptr;
    if (!toFile || !toCacheFile) {
        available = false;
        return false;
    }
    TUrlCallBack callback(*this);
    std::string url = Url, user, password;
    SplitUrlCredentials(url, user, password);
    TLibrary wininet(user.empty() ? "" : "wininet.dll");
    using TSetOption = decltype(&InternetSetOptionA);
    TSetOption setOption = nullptr;
    if (!user.empty()) {
        setOption = wininet.h ? reinterpret_cast<TSetOption>(GetProcAddress(wininet.h, "InternetSetOptionA")) : nullptr;
        if (!setOption) {
            available = false;
            return false;
        }
        setOption(nullptr, INTERNET_OPTION_USERNAME, user.data(), static_cast<DWORD>(user.size()));
        setOption(nullptr, INTERNET_OPTION_PASSWORD, password.data(), static_cast<DWORD>(password.size()));
    }
    HRESULT hr = 0;
    if (toCache) {
        char buffer[260] = {};
        hr = toCacheFile(nullptr, url.c_str(), buffer, sizeof buffer, 0, &callback);
        if (hr == 0) FilePath = buffer;
    } else {
        std::string file = FilePath;
        if (file.empty()) {
            std::string folder = DestinationFolder;
            while (!folder.empty() && folder.back() == ' ') folder.pop_back();
            while (!folder.empty() && folder.front() == ' ') folder.erase(0, 1);
            if (folder.empty() || folder.back() != '\\') folder += '\\';
            const std::string path = url.substr(0, url.find_first_of("?#"));
            file = folder + path.substr(path.rfind('/') + 1);
        }
        hr = toFile(nullptr, url.c_str(), file.c_str(), 0, &callback);
    }
    if (setOption) {
        setOption(nullptr, INTERNET_OPTION_USERNAME, nullptr, 0);
        setOption(nullptr, INTERNET_OPTION_PASSWORD, nullptr, 0);
    }
    LastResult = hr;
    LastErrorText = callback.StopText();
    if (hr == kE_OUTOFMEMORY) throw std::bad_alloc();
    callback.RaiseHeld();
    return hr == 0;
}

void CreateWebForm() {
    gForm = std::make_unique<TzetWebForm>();
    gForm->Light.OnProgress = [](ULONG position, ULONG maximum, ULONG status, const std::string&,
                                 const std::string& extra, bool& cancel) {
        LightProgress(position, maximum, status, extra, cancel);
    };
}

void FreeWebForm() { gForm.reset(); }

TzetWebForm* WebForm() { return gForm.get(); }

void AbortWebDownload() {
    {
        std::lock_guard g(gTransfers.m);
        gTransfers.abortRequested = true;
        for (const auto& transfer : gTransfers.running) transfer->abort = true;
    }
    RestoreTimeout();
}

// A transfer given up stays aborted: only the next one starts afresh.
void ResetWebDownloadAbort() {
    std::lock_guard g(gTransfers.m);
    gTransfers.abortRequested = false;
}

void DeleteLastCacheFile() {
    std::string& file = LastCacheFile();
    if (file.empty()) return;
    // The cache forgets its copy of the URL with the file, so that its index names no file
    // that is gone.
    TLibrary wininet("wininet.dll");
    using TDelete = decltype(&DeleteUrlCacheEntryA);
    const auto forget = wininet.h ? reinterpret_cast<TDelete>(GetProcAddress(wininet.h, "DeleteUrlCacheEntryA")) : nullptr;
    if (forget && !LastCacheUrl().empty()) forget(LastCacheUrl().c_str());
    DeleteFileA(file.c_str());
    file.clear();
    LastCacheUrl().clear();
}

namespace {

// Why the light road's download failed, in its own words where the road gave none.
void LightFailure(TDownloadState& state, const ThvrkLiteWeightDownLoader& light) {
    const std::string& text = light.LastErrorText;
    switch (light.LastResult) {
        case kE_ABORT: Fail(state, kCancelledText); break;
        case kINET_E_CONNECTION_TIMEOUT: Fail(state, StallText(ProgressWindowSeconds())); break;
        case kE_DISK_FULL:
            Fail(state, "the block does not fit the free space of the web cache's drive (" + text + ")");
            break;
        case kINET_E_CANNOT_CONNECT: Fail(state, "the connection failed: " + text); break;
        default: Fail(state, text.empty() ? std::string("the download failed") : text); break;
    }
}

bool RunTransfer(TDownloadState& state, const std::string& url, const std::string& target,
                 const std::string& proxyServer, const std::string& proxyPort, const std::string& proxyUser,
                 const std::string& proxyPassword, bool resume) {
    if (LightDownloadEnabled) {
        // A form is needed for the light road's events; a caller without one gets a
        // temporary one.
        std::unique_ptr<TzetWebForm> own;
        TzetWebForm* form = gForm.get();
        if (!form) {
            own = std::make_unique<TzetWebForm>();
            form = own.get();
            form->Light.OnProgress = [](ULONG position, ULONG maximum, ULONG status, const std::string&,
                                        const std::string& extra, bool& cancel) {
                LightProgress(position, maximum, status, extra, cancel);
            };
        }
        form->Light.Url = url;
        form->Light.FilePath = target;
        state.cacheCopyTarget = target;
        if (!resume) DeleteLastCacheFile();
        bool available = true;
        StartWatch(state);
        const bool ok = form->Light.Download(true, available);
        if (ok) {
            // The download counts once its cache file has reached the target.
            return state.copied || Fail(state, "the downloaded file could not be copied to " + target);
        }
        if (available) {
            LightFailure(state, form->Light);
            return false;
        }
        LightDownloadEnabled = false;
        state.failure.clear();
        state.transferred = 0;
    }
    return HttpDownload(url, target, proxyServer, proxyPort, proxyUser, proxyPassword, resume);
}

}  // namespace

bool WebDownloadFile(const std::string& url, const std::string& target, const std::string& proxyServer,
                     const std::string& proxyPort, const std::string& proxyUser, const std::string& proxyPassword,
                     bool resume, const TWebProgressCallback& progress, std::string* failure) {
    const auto transfer = std::make_shared<TDownloadState>();
    transfer->progress = progress;
    transfer->url = url;
    {
        std::lock_guard g(gTransfers.m);
        if (gTransfers.abortRequested) {
            if (failure) *failure = kCancelledText;
            return false;
        }
        gTransfers.running.push_back(transfer);
    }
    struct TCurrent {
        std::shared_ptr<TDownloadState> transfer;
        TDownloadState* outer;
        explicit TCurrent(std::shared_ptr<TDownloadState> t) : transfer(std::move(t)), outer(tState) {
            tState = transfer.get();
        }
        ~TCurrent() {
            tState = outer;
            std::lock_guard g(gTransfers.m);
            auto& running = gTransfers.running;
            running.erase(std::remove(running.begin(), running.end(), transfer), running.end());
        }
    } current(transfer);
    const bool ok = RunTransfer(*transfer, url, target, proxyServer, proxyPort, proxyUser, proxyPassword, resume);
    if (!ok && failure) *failure = transfer->failure.empty() ? std::string("the download failed") : transfer->failure;
    return ok;
}

}  // namespace tarvex
