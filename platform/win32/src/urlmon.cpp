// URL downloads and internet options over libcurl (see win32/urlmon.h).
#include "win32/urlmon.h"

#include "win32/curl_api.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/codepage.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/registry.h"
#include "win32/shell.h"

namespace {

std::mutex gOptionsLock;  // guards gUser, gPassword
std::string gUser, gPassword;

std::u16string Wide(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) w.push_back(c);
    return w;
}

// The user's receive time-out in seconds (0: none set).
long StallSeconds() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                      KEY_READ, &key) != 0)
        return 0;
    DWORD value = 0, size = sizeof value, type = 0;
    const bool ok = RegQueryValueExA(key, "ReceiveTimeout", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                        0 &&
                    type == REG_DWORD;
    RegCloseKey(key);
    if (!ok) return 0;
    const long seconds = static_cast<long>(value / 1000);
    return seconds < 1 ? 1 : seconds;
}

std::string LastUrlPart(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string clean;
    for (char c : name)
        if (c != '\\' && c != ':' && c != '*' && c != '?' && c != '"' && c != '<' && c != '>' && c != '|') clean += c;
    return clean.empty() || clean == "." || clean == ".." ? std::string("index.htm") : clean;
}

struct TBind {
    IBindStatusCallback* callback = nullptr;
    std::string target;     // Windows path
    std::string cacheName;  // reported as status 14 when set
    FILE* out = nullptr;
    bool aborted = false;
    bool begun = false;
    ULONG position = 0;
    ULONG maximum = 0;
    int32_t status = 0;
    std::string contentType;
    std::string location;
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();

    // Reports one status; false when the callback aborted.
    bool Report(ULONG code, const std::string& text) {
        if (!callback) return true;
        lastReport = std::chrono::steady_clock::now();
        const std::u16string w = Wide(text);
        if (callback->OnProgress(position, maximum, code, w.c_str()) == kE_ABORT) {
            aborted = true;
            return false;
        }
        return true;
    }
};

std::string_view TrimLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* b = static_cast<TBind*>(user);
    const size_t n = size * count;
    const std::string_view line = TrimLine(std::string_view(data, n));
    if (line.substr(0, 5) == "HTTP/") {
        b->status = line.size() >= 12 ? std::atoi(std::string(line.substr(9, 3)).c_str()) : 0;
        b->maximum = 0;
        b->contentType.clear();
    } else if (StartsWithNoCase(line, "content-length:")) {
        const long long v = std::atoll(std::string(line.substr(15)).c_str());
        b->maximum = v > 0 && v < 0xFFFFFFFFll ? static_cast<ULONG>(v) : 0;
    } else if (StartsWithNoCase(line, "content-type:")) {
        std::string_view v = line.substr(13);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        b->contentType = std::string(v);
    } else if (StartsWithNoCase(line, "location:") && b->status >= 300 && b->status < 400) {
        std::string_view v = line.substr(9);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        if (!b->Report(3, std::string(v))) return 0;
    }
    return n;
}

bool BeginData(TBind& b) {
    if (b.begun) return true;
    b.begun = true;
    if (b.status >= 400) return true;
    if (!b.contentType.empty() && !b.Report(13, b.contentType)) return false;
    if (!b.cacheName.empty() && !b.Report(14, b.cacheName)) return false;
    const machine::HostPath host = machine::ResolveAnsi(b.target);
    std::error_code ec;
    std::filesystem::create_directories(host.host.parent_path(), ec);
    b.out = std::fopen(host.host.c_str(), "wb");
    if (!b.out) return false;
    return b.Report(4, b.target);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* b = static_cast<TBind*>(user);
    const size_t n = size * count;
    if (!BeginData(*b)) return 0;
    if (b->status >= 400) return n;  // the error page is not the download
    if (std::fwrite(data, 1, n, b->out) != n) return 0;
    b->position += static_cast<ULONG>(n);
    if (!b->Report(5, b->target)) return 0;
    return n;
}

// While the transfer waits for the server, the last status is repeated every half second, so
// that the caller can still answer E_ABORT when no data comes.
int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* b = static_cast<TBind*>(user);
    if (std::chrono::steady_clock::now() - b->lastReport < std::chrono::milliseconds(500)) return 0;
    if (b->begun && b->status >= 400) return 0;
    return b->Report(b->begun ? 5 : 11, b->begun ? b->target : std::string()) ? 0 : 1;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

HRESULT Download(const std::string& url, const std::string& target, const std::string& cacheName,
                 IBindStatusCallback* callback) {
    CURL* h = win32::Curl().easy_init();
    if (!h) return kE_OUTOFMEMORY;
    TBind b;
    b.callback = callback;
    b.target = target;
    b.cacheName = cacheName;
    if (callback) callback->OnStartBinding(0, nullptr);
    const auto stop = [&](HRESULT hr) {
        if (b.out) std::fclose(b.out);
        b.out = nullptr;
        if (hr != 0) {
            std::error_code ec;
            std::filesystem::remove(machine::ResolveAnsi(target).host, ec);
        }
        win32::Curl().easy_cleanup(h);
        if (callback) {
            const std::u16string text = hr == 0 ? std::u16string() : Wide("download failed");
            callback->OnStopBinding(hr, text.c_str());
        }
        return hr;
    };
    const std::string host = [&] {
        const size_t start = url.find("://");
        if (start == std::string::npos) return url;
        const size_t end = url.find_first_of("/?#", start + 3);
        std::string authority = url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
        const size_t at = authority.rfind('@');
        return at == std::string::npos ? authority : authority.substr(at + 1);
    }();
    if (!b.Report(1, host) || !b.Report(2, host) || !b.Report(11, std::string())) return stop(kE_ABORT);

    std::string user, password;
    {
        std::lock_guard g(gOptionsLock);
        user = gUser;
        password = gPassword;
    }
    win32::Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    win32::Curl().easy_setopt(h, CURLOPT_URL, url.c_str());
    win32::Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    win32::Curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    win32::Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    win32::Curl().easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    win32::Curl().easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    win32::Curl().easy_setopt(h, CURLOPT_PROXY, "");
    win32::Curl().easy_setopt(h, CURLOPT_NOPROXY, "");
    std::string bundle;
    win32::VerifyPeers(h, bundle);
    if (const long stall = StallSeconds(); stall > 0) {
        win32::Curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        win32::Curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
    }
    if (!user.empty()) {
        win32::Curl().easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        win32::Curl().easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        win32::Curl().easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    win32::Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    win32::Curl().easy_setopt(h, CURLOPT_HEADERDATA, &b);
    win32::Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    win32::Curl().easy_setopt(h, CURLOPT_WRITEDATA, &b);
    win32::Curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTick);
    win32::Curl().easy_setopt(h, CURLOPT_XFERINFODATA, &b);
    win32::Curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = win32::Curl().easy_perform(h);
    if (b.aborted) return stop(kE_ABORT);
    if (code == CURLE_OK && !b.begun && !BeginData(b)) return stop(b.aborted ? kE_ABORT : kINET_E_DOWNLOAD_FAILURE);
    if (code != CURLE_OK) return stop(code == CURLE_COULDNT_CONNECT ? kINET_E_CANNOT_CONNECT : kINET_E_DOWNLOAD_FAILURE);
    if (b.status >= 400) return stop(b.status == 404 ? kINET_E_RESOURCE_NOT_FOUND : kINET_E_DOWNLOAD_FAILURE);
    if (b.maximum == 0) b.maximum = b.position;
    // The file is complete before the end is reported: the caller may copy it then.
    const bool closed = std::fclose(b.out) == 0;
    b.out = nullptr;
    if (!closed) return stop(kINET_E_DOWNLOAD_FAILURE);
    if (!b.Report(6, b.target)) return stop(kE_ABORT);
    return stop(0);
}

// A cache name that no earlier download holds: "name[1].ext", "name[2].ext" ...
std::string NewCacheName(const std::string& url) {
    const std::string name = LastUrlPart(url);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    const std::string folder = win32::InternetCacheFolder();
    for (int i = 1;; ++i) {
        const std::string candidate = folder + stem + "[" + std::to_string(i) + "]" + ext;
        std::error_code ec;
        if (!std::filesystem::exists(machine::ResolveAnsi(candidate).host, ec)) return candidate;
    }
}

}  // namespace

namespace win32 {

std::string InternetCacheFolder() {
    char path[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_INTERNET_CACHE, nullptr, 0, path) != 0) return "C:\\Temp\\INetCache\\";
    std::string folder = path;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder + "IE\\";
}

std::filesystem::path TrustedRootsFolder() { return machine::Root() / "trusted_roots"; }

bool TrustedRootsPresent() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(TrustedRootsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto ext = it->path().extension().string();
        if (ext == ".pem" || ext == ".crt") return true;
    }
    return false;
}

std::string TrustBundle(const std::string& hostCaFile) {
    std::string bundle = hostCaFile.empty() ? std::string() : ReadAll(hostCaFile);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(TrustedRootsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto ext = it->path().extension().string();
        if (ext == ".pem" || ext == ".crt") bundle += "\n" + ReadAll(it->path()) + "\n";
    }
    return bundle;
}

}  // namespace win32

HRESULT URLDownloadToCacheFileA(void*, LPCSTR url, LPSTR fileName, DWORD fileNameSize, DWORD,
                                LPBINDSTATUSCALLBACK callback) {
    if (!url || !fileName || fileNameSize == 0) return static_cast<HRESULT>(0x80070057u);  // E_INVALIDARG
    const std::string cache = NewCacheName(url);
    if (cache.size() + 1 > fileNameSize) return static_cast<HRESULT>(0x8007007Au);  // buffer too small
    const HRESULT hr = Download(url, cache, cache, callback);
    if (hr == 0) std::snprintf(fileName, fileNameSize, "%s", cache.c_str());
    return hr;
}

HRESULT URLDownloadToFileA(void*, LPCSTR url, LPCSTR fileName, DWORD, LPBINDSTATUSCALLBACK callback) {
    if (!url || !fileName || !*fileName) return static_cast<HRESULT>(0x80070057u);
    return Download(url, fileName, std::string(), callback);
}

BOOL InternetSetOptionA(HINTERNET, DWORD option, LPVOID buffer, DWORD length) {
    if (option != INTERNET_OPTION_USERNAME && option != INTERNET_OPTION_PASSWORD) {
        SetLastError(87);
        return FALSE;
    }
    const std::string value = buffer ? std::string(static_cast<const char*>(buffer), length) : std::string();
    std::lock_guard g(gOptionsLock);
    (option == INTERNET_OPTION_USERNAME ? gUser : gPassword) = value.substr(0, value.find('\0'));
    return TRUE;
}

namespace {
const win32::Builtins kUrlmon("urlmon.dll", {{"URLDownloadToCacheFileA", win32::Proc(&URLDownloadToCacheFileA)},
                                             {"URLDownloadToFileA", win32::Proc(&URLDownloadToFileA)}});
const win32::Builtins kWininet("wininet.dll", {{"InternetSetOptionA", win32::Proc(&InternetSetOptionA)}});
}  // namespace
