// URL downloads and internet options over libcurl (see win32/urlmon.h).
#include "win32/urlmon.h"

#include "win32/curl_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/codepage.h"
#include "win32/error.h"
#include "win32/files.h"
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

// The user's receive time-out in milliseconds (0: none set).
long StallMilliseconds() {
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
    return value < 1 ? 1 : static_cast<long>(value > 0x7FFFFFFFu ? 0x7FFFFFFFu : value);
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
    int64_t announced = -1;  // the Content-Length of the last reply, -1 when it has none
    int32_t status = 0;
    std::string contentType;
    std::string location;
    std::string etag, lastModified;  // validators of the final reply
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();
    // The stall limit: no byte for this long ends the transfer (0: none).
    std::chrono::milliseconds stallLimit{0};
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    bool timedOut = false;  // the stall limit ended the transfer
    bool noRoom = false;    // the drive of the file has no room for the body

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

std::string_view TrimFront(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Whether the drive of the file has room for the body the reply announced.
bool RoomFor(const TBind& b) {
    if (b.announced <= 0) return true;
    const size_t slash = b.target.find_last_of('\\');
    if (slash == std::string::npos) return true;
    const machine::HostPath host = machine::ResolveAnsi(b.target);
    std::error_code ec;
    std::filesystem::create_directories(host.host.parent_path(), ec);
    ULARGE_INTEGER avail{}, total{}, totalFree{};
    return !GetDiskFreeSpaceExA(b.target.substr(0, slash + 1).c_str(), &avail, &total, &totalFree) ||
           static_cast<uint64_t>(b.announced) <= avail.QuadPart;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* b = static_cast<TBind*>(user);
    const size_t n = size * count;
    b->lastData = std::chrono::steady_clock::now();
    const std::string_view line = TrimLine(std::string_view(data, n));
    if (line.empty()) {
        // The end of a reply's headers: a body announced larger than the drive of the file has
        // free is refused before a byte of it comes.
        if (b->status >= 200 && b->status < 300 && !RoomFor(*b)) {
            b->noRoom = true;
            return 0;
        }
    } else if (line.substr(0, 5) == "HTTP/") {
        b->status = line.size() >= 12 ? std::atoi(std::string(line.substr(9, 3)).c_str()) : 0;
        b->maximum = 0;
        b->announced = -1;
        b->contentType.clear();
        b->etag.clear();
        b->lastModified.clear();
    } else if (StartsWithNoCase(line, "etag:")) {
        b->etag = std::string(TrimFront(line.substr(5)));
    } else if (StartsWithNoCase(line, "last-modified:")) {
        b->lastModified = std::string(TrimFront(line.substr(14)));
    } else if (StartsWithNoCase(line, "content-length:")) {
        const std::string digits(TrimFront(line.substr(15)));
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(digits.c_str(), &end, 10);
        b->announced = errno == 0 && end != digits.c_str() && v >= 0 ? v : -1;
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
    if (b.status >= 400 || b.status == 304) return true;
    if (!b.contentType.empty() && !b.Report(13, b.contentType)) return false;
    if (!b.cacheName.empty() && !b.Report(14, b.cacheName)) return false;
    const machine::HostPath host = machine::ResolveAnsi(b.target);
    std::error_code ec;
    std::filesystem::create_directories(host.host.parent_path(), ec);
    // Written where the name leads inside the machine, never through a link met meanwhile.
    const int fd = host ? machine::OpenForWriting(host.host.native(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    b.out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!b.out && fd >= 0) ::close(fd);
    if (!b.out) return false;
    return b.Report(4, b.target);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* b = static_cast<TBind*>(user);
    const size_t n = size * count;
    // An error page is not the download: its status is the answer, and its body is not waited
    // for (a page that never ends would hold the transfer without a progress to judge).
    if (b->status >= 400) return 0;
    if (!BeginData(*b)) return 0;
    b->lastData = std::chrono::steady_clock::now();
    if (b->status == 304) return n;
    if (std::fwrite(data, 1, n, b->out) != n || std::fflush(b->out) != 0) {
        b->noRoom = errno == ENOSPC;
        return 0;
    }
    b->position += static_cast<ULONG>(n);
    if (!b->Report(5, b->target)) return 0;
    return n;
}

// While the transfer waits for the server, the last status is repeated every half second, so
// that the caller can still answer E_ABORT when no data comes.
int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* b = static_cast<TBind*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (b->stallLimit.count() > 0 && now - b->lastData > b->stallLimit) {
        b->timedOut = true;
        return 1;
    }
    if (now - b->lastReport < std::chrono::milliseconds(500)) return 0;
    if (b->begun && b->status >= 400) return 0;
    return b->Report(b->begun ? 5 : 11, b->begun ? b->target : std::string()) ? 0 : 1;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of a URL kept in the internet cache, with the validators its reply carried.
struct TCacheEntry {
    std::string file;  // Windows path
    std::string etag, lastModified;
};

// `cached`: a copy to revalidate; when the server answers 304 it is used instead (status 10)
// and `used` names it. `fresh` receives the validators of a new download.
HRESULT Download(const std::string& url, const std::string& target, const std::string& cacheName,
                 IBindStatusCallback* callback, const TCacheEntry* cached = nullptr, std::string* used = nullptr,
                 TCacheEntry* fresh = nullptr) {
    CURL* h = win32::Curl().easy_init();
    if (!h) return kE_OUTOFMEMORY;
    TBind b;
    b.callback = callback;
    b.target = target;
    b.cacheName = cacheName;
    if (callback) callback->OnStartBinding(0, nullptr);
    // The error text handed to OnStopBinding names the cause: the server's status, the
    // transfer's own error, a full drive or the stall limit.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const auto stop = [&](HRESULT hr, const std::string& why = "download failed") {
        if (b.out) std::fclose(b.out);
        b.out = nullptr;
        if (hr != 0) {
            std::error_code ec;
            std::filesystem::remove(machine::ResolveAnsi(target).host, ec);
        }
        win32::Curl().easy_cleanup(h);
        if (callback) {
            const std::u16string text = hr == 0 ? std::u16string() : Wide(why);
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
    win32::Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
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
    b.stallLimit = std::chrono::milliseconds(StallMilliseconds());
    if (!user.empty()) {
        win32::Curl().easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        win32::Curl().easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        win32::Curl().easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    // A cached copy is asked for only when it changed since.
    curl_slist* conditions = nullptr;
    if (cached) {
        if (!cached->etag.empty()) conditions = win32::Curl().slist_append(conditions, ("If-None-Match: " + cached->etag).c_str());
        if (!cached->lastModified.empty())
            conditions = win32::Curl().slist_append(conditions, ("If-Modified-Since: " + cached->lastModified).c_str());
        win32::Curl().easy_setopt(h, CURLOPT_HTTPHEADER, conditions);
    }
    struct TFreeList {
        curl_slist* list;
        ~TFreeList() { win32::Curl().slist_free_all(list); }
    } freeConditions{conditions};
    win32::Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    win32::Curl().easy_setopt(h, CURLOPT_HEADERDATA, &b);
    win32::Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    win32::Curl().easy_setopt(h, CURLOPT_WRITEDATA, &b);
    win32::Curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTick);
    win32::Curl().easy_setopt(h, CURLOPT_XFERINFODATA, &b);
    win32::Curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = win32::Curl().easy_perform(h);
    if (b.aborted) return stop(kE_ABORT);
    if (b.status >= 400)
        return stop(b.status == 404 ? kINET_E_RESOURCE_NOT_FOUND : kINET_E_DOWNLOAD_FAILURE,
                    "the server answered " + std::to_string(b.status));
    if (code == CURLE_OK && !b.begun && !BeginData(b) && !b.noRoom)
        return stop(b.aborted ? kE_ABORT : kINET_E_DOWNLOAD_FAILURE);
    if (b.noRoom) return stop(kE_DISK_FULL, "There is not enough space on the disk.");
    if (b.timedOut || code == CURLE_OPERATION_TIMEDOUT)
        return stop(kINET_E_CONNECTION_TIMEOUT, "the server sent nothing for the receive time-out");
    if (code != CURLE_OK)
        return stop(code == CURLE_COULDNT_CONNECT ? kINET_E_CANNOT_CONNECT : kINET_E_DOWNLOAD_FAILURE,
                    errorBuffer[0] ? errorBuffer : win32::Curl().easy_strerror(code));
    if (b.status == 304) {
        if (!cached) return stop(kINET_E_DOWNLOAD_FAILURE);
        // The cached copy is current: it is the download.
        std::error_code ec;
        const auto size = std::filesystem::file_size(machine::ResolveAnsi(cached->file).host, ec);
        if (ec) return stop(kINET_E_DOWNLOAD_FAILURE);
        b.position = b.maximum = static_cast<ULONG>(size);
        if (!b.Report(10, cached->file) || !b.Report(14, cached->file) || !b.Report(4, cached->file) ||
            !b.Report(5, cached->file) || !b.Report(6, cached->file))
            return stop(kE_ABORT);
        if (used) *used = cached->file;
        return stop(0);
    }
    if (b.maximum == 0) b.maximum = b.position;
    // The file is complete before the end is reported: the caller may copy it then.
    const bool closed = std::fclose(b.out) == 0;
    b.out = nullptr;
    if (!closed) return stop(kINET_E_DOWNLOAD_FAILURE);
    if (!b.Report(6, b.target)) return stop(kE_ABORT);
    if (fresh) *fresh = TCacheEntry{target, b.etag, b.lastModified};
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

// The cache index: one line per URL with its cache file and validators, tab-separated, in
// the folder above the cache folder. One download at a time; the lock guards the file.
std::mutex gIndexLock;

// Empty when the cache folder does not resolve inside the machine: no index is read or written
// anywhere else (the process's own folder least of all).
std::filesystem::path IndexFile() {
    std::string folder = win32::InternetCacheFolder();
    folder.pop_back();  // its trailing backslash
    const machine::HostPath resolved = machine::ResolveAnsi(folder);
    if (!resolved) return {};
    return resolved.host.parent_path() / "cache-index.txt";
}

// The index is written beside itself and renamed into place: a link or another name of the file
// is never written through, and a write that fails leaves the index that was there.
void WriteIndex(const std::vector<std::string>& lines) {
    const std::filesystem::path index = IndexFile();
    if (index.empty()) return;
    std::string text;
    for (const auto& l : lines) text += l + '\n';
    std::error_code ec;
    std::filesystem::create_directories(index.parent_path(), ec);
    machine::ReplaceFileContents(index.string(), text);
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

bool Storable(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

std::optional<TCacheEntry> LookUp(const std::string& url) {
    std::lock_guard g(gIndexLock);
    std::ifstream in(IndexFile());
    for (std::string line; std::getline(in, line);) {
        const auto f = SplitTabs(line);
        if (f.size() == 4 && f[0] == url) return TCacheEntry{f[1], f[2], f[3]};
    }
    return std::nullopt;
}

// The user information of a URL ("user:password@"): such a URL is never written to the index.
bool HasUserInfo(const std::string& url) {
    const size_t start = url.find("://");
    if (start == std::string::npos) return false;
    const size_t end = url.find_first_of("/?#", start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3).find('@') !=
           std::string::npos;
}

void Remember(const std::string& url, const TCacheEntry& entry) {
    if (HasUserInfo(url) || !Storable(url) || !Storable(entry.file) || !Storable(entry.etag) ||
        !Storable(entry.lastModified))
        return;
    std::lock_guard g(gIndexLock);
    std::vector<std::string> lines;
    {
        std::ifstream in(IndexFile());
        for (std::string line; std::getline(in, line);)
            if (SplitTabs(line)[0] != url) lines.push_back(line);
    }
    lines.push_back(url + "\t" + entry.file + "\t" + entry.etag + "\t" + entry.lastModified);
    WriteIndex(lines);
}

// Deletes a file the index named when the cache itself made it: one directly in the cache
// folder, whatever else the index says.
void RemoveCacheFile(const std::string& file) {
    const std::string folder = win32::InternetCacheFolder();
    const std::string name = file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0
                                 ? file.substr(folder.size())
                                 : std::string();
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") return;
    std::error_code ec;
    std::filesystem::remove(machine::ResolveAnsi(file).host, ec);
}

// Takes the URL's line out of the index; the cache file it named, or empty when none.
std::string Forget(const std::string& url) {
    std::lock_guard g(gIndexLock);
    std::vector<std::string> lines;
    std::string file;
    {
        std::ifstream in(IndexFile());
        for (std::string line; std::getline(in, line);) {
            const auto f = SplitTabs(line);
            if (f[0] == url && f.size() == 4)
                file = f[1];
            else
                lines.push_back(line);
        }
    }
    if (file.empty()) return file;
    WriteIndex(lines);
    return file;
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
    // A copy kept from an earlier download is used when the server says it is still current.
    std::optional<TCacheEntry> cached = LookUp(url);
    const std::string previous = cached ? cached->file : std::string();
    std::error_code ec;
    if (cached && (cached->file.size() + 1 > fileNameSize ||
                   (cached->etag.empty() && cached->lastModified.empty()) ||
                   !std::filesystem::is_regular_file(machine::ResolveAnsi(cached->file).host, ec)))
        cached.reset();
    std::string used;
    TCacheEntry fresh;
    const HRESULT hr = Download(url, cache, cache, callback, cached ? &*cached : nullptr, &used, &fresh);
    if (hr != 0) return hr;
    if (used.empty()) {
        used = cache;
        Remember(url, fresh);
        // The copy the new one replaces is no longer wanted, whether or not it could have been
        // asked for again: no line names it any more.
        if (!previous.empty() && previous != cache) RemoveCacheFile(previous);
    }
    std::snprintf(fileName, fileNameSize, "%s", used.c_str());
    return 0;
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

BOOL DeleteUrlCacheEntryA(LPCSTR url) {
    const std::string file = url ? Forget(url) : std::string();
    if (file.empty()) {
        SetLastError(2);  // ERROR_FILE_NOT_FOUND
        return FALSE;
    }
    RemoveCacheFile(file);
    return TRUE;
}

namespace {
const win32::Builtins kUrlmon("urlmon.dll", {{"URLDownloadToCacheFileA", win32::Proc(&URLDownloadToCacheFileA)},
                                             {"URLDownloadToFileA", win32::Proc(&URLDownloadToFileA)}});
const win32::Builtins kWininet("wininet.dll", {{"InternetSetOptionA", win32::Proc(&InternetSetOptionA)},
                                               {"DeleteUrlCacheEntryA", win32::Proc(&DeleteUrlCacheEntryA)}});
}  // namespace
