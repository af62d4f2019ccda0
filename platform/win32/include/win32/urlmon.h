// URL downloads (urlmon) and the process-wide internet options (wininet) over libcurl.
//
// URLDownloadToCacheFileA downloads into the machine's internet cache folder and hands back
// the cache file's Windows path; a copy that an earlier download of the same URL left there
// (known from the cache index beside the cache folder) is asked for again only when it
// changed since (If-None-Match, If-Modified-Since), and on a 304 it is the download: status
// 10 (using cached copy) and 14 with its name, then 4, 5 and 6; a changed copy replaces it.
// URLDownloadToFileA downloads to the named file. Both call the
// bind-status callback on the calling thread: OnStartBinding, OnProgress with the statuses
// 1 (finding resource), 2 (connecting), 11 (sending request), 3 (redirecting, per hop),
// 13 (mime type), 14 (cache file name, cache downloads only), 4, 5 and 6 (begin, downloading,
// end download data, with position and maximum; maximum 0 when no length is announced), then
// OnStopBinding. A reply of 400 or more, a transfer error or a body shorter than announced
// fails the download and removes what it wrote. A callback answering E_ABORT ends the
// download at once with E_ABORT; while the transfer waits for the server, the last status
// (11 before the data, 5 during it) is repeated every half second, so that the callback can
// still answer. The transfer's stall limit is the user's ReceiveTimeout (HKCU
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Internet Settings", milliseconds): that long
// without a byte from the server fails the download with INET_E_CONNECTION_TIMEOUT. A reply
// that announces more bytes than the drive of its file has free fails before a byte of it is
// written, and a drive that fills while writing fails it too, both with the HRESULT of
// ERROR_DISK_FULL. OnStopBinding's error text names the cause of a failure (the server's
// status, the transfer's error). DeleteUrlCacheEntryA forgets the cache's copy of a URL: its
// line of the cache index and its file. The
// user and password of InternetSetOptionA (options 28 and 29) are sent to the first host.
// Both entry points are also bound by name in "urlmon.dll", and InternetSetOptionA in
// "wininet.dll"; the machine profile can mark them missing.
#pragma once
#include <filesystem>
#include <string>

#include "win32/types.h"

// The members of the bind-status callback that the downloads call.
class IBindStatusCallback {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT OnStartBinding(DWORD reserved, void* binding) = 0;
    virtual HRESULT OnLowResource(DWORD reserved) = 0;
    virtual HRESULT OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR statusText) = 0;
    virtual HRESULT OnStopBinding(HRESULT result, LPCWSTR error) = 0;

protected:
    ~IBindStatusCallback() = default;
};

using LPBINDSTATUSCALLBACK = IBindStatusCallback*;
using HINTERNET = void*;

inline constexpr HRESULT kE_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT kINET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008u);
inline constexpr HRESULT kINET_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x800C0005u);
inline constexpr HRESULT kINET_E_CANNOT_CONNECT = static_cast<HRESULT>(0x800C0004u);
inline constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kINET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000Bu);
inline constexpr HRESULT kE_DISK_FULL = static_cast<HRESULT>(0x80070070u);  // from ERROR_DISK_FULL
inline constexpr DWORD INTERNET_OPTION_USERNAME = 28;
inline constexpr DWORD INTERNET_OPTION_PASSWORD = 29;

HRESULT URLDownloadToCacheFileA(void* caller, LPCSTR url, LPSTR fileName, DWORD fileNameSize, DWORD reserved,
                                LPBINDSTATUSCALLBACK callback);
HRESULT URLDownloadToFileA(void* caller, LPCSTR url, LPCSTR fileName, DWORD reserved, LPBINDSTATUSCALLBACK callback);
BOOL InternetSetOptionA(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length);
// FALSE (ERROR_FILE_NOT_FOUND) when the cache holds no copy of the URL.
BOOL DeleteUrlCacheEntryA(LPCSTR url);

namespace win32 {
// The machine's internet cache folder (Windows path with a trailing backslash).
std::string InternetCacheFolder();
// The machine's own trusted roots: PEM files (*.pem, *.crt) in "<machine root>/trusted_roots",
// trusted by HTTPS transfers besides the host's CA store; tests add certificates there.
std::filesystem::path TrustedRootsFolder();
bool TrustedRootsPresent();
// The host's CA file (may be empty) followed by the machine's trusted roots, as one PEM text.
std::string TrustBundle(const std::string& hostCaFile);
}  // namespace win32
