// The web download of media blocks: one URL to one file, on the light-weight road (the URL
// moniker library downloads into the internet cache, the finished cache file is copied to the
// target) or on the HTTP road (explicit proxy, a HEAD for the size, resume of a partial file
// from 2048 bytes before its end). Progress goes to the caller's callback, which may cancel.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win32/types.h"

namespace tarvex {

// Percentage 0..100 and progress text; false cancels.
using TWebProgressCallback = std::function<bool(int32_t percent, const std::string& text)>;

// Process-wide state of the download (one download at a time).
// Cleared for the rest of the run once urlmon or one of its entry points is missing.
extern std::atomic<bool> LightDownloadEnabled;
// The internet-cache file of the last light-weight download.
std::string& LastCacheFile();

// The light-weight downloader: its published texts and events, and Download.
class ThvrkLiteWeightDownLoader {
public:
    std::string Url;
    std::string DestinationFolder;
    std::string FilePath;
    std::function<void()> OnBegin;
    std::function<void(ULONG size, bool& cancel)> OnDownloading;
    std::function<void(ULONG position, ULONG maximum, ULONG status, const std::string& statusName,
                       const std::string& extra, bool& cancel)>
        OnProgress;
    std::function<void(bool aborted, bool error, const std::string& errorText, HRESULT code)> OnEnd;
    std::function<void()> OnLowResource;

    // True on success; `available` false when urlmon (or, for a URL with credentials,
    // wininet) or one of its entry points is missing: then nothing was downloaded.
    bool Download(bool toCache, bool& available);
    // How the last Download ended: the library's result and its error text.
    HRESULT LastResult = 0;
    std::string LastErrorText;
};

// The hidden form that hosts both download components while one block is downloaded.
class TzetWebForm {
public:
    ThvrkLiteWeightDownLoader Light;
};

// Main thread: the one form of the download.
void CreateWebForm();
void FreeWebForm();
TzetWebForm* WebForm();

// The window that is woken after each progress report (0: the main thread's loop only).
extern std::atomic<uint32_t> ProgressNotifyWindow;

// True on success. The proxy arguments are used on the HTTP road only. On failure `failure`
// (when given) says why: the server's answer, the connection's error, a block that does not
// fit its drive, a cancel, or a download that made no reasonable progress.
//
// Reasonable progress, on both roads: at least 1,024 bytes a second on average over every
// window of QELT_TIMEOUT seconds (ReceiveTimeoutSeconds; 60 when it is 0), counted from the
// start of each request. A server that sends nothing for a window (a stall) and one that
// trickles are both given up, with the same cause.
bool WebDownloadFile(const std::string& url, const std::string& target, const std::string& proxyServer,
                     const std::string& proxyPort, const std::string& proxyUser, const std::string& proxyPassword,
                     bool resume, const TWebProgressCallback& progress, std::string* failure = nullptr);

// Deletes the internet-cache file of the last light-weight download and the cache's entry
// for its URL, so that neither the file nor the cache index's line of it stays.
void DeleteLastCacheFile();

// Asks a running download to stop at once (any thread; a watchdog that gives the worker up):
// the transfer aborts and the user's receive time-out is put back now.
void AbortWebDownload();
// Clears the abort request before a new download.
void ResetWebDownloadAbort();

// Takes "user:password@" out of an http or https URL, both percent-decoded.
void SplitUrlCredentials(std::string& url, std::string& user, std::string& password);
// Decimal digits with "," between groups of `group` digits from the right.
std::string FormatThousands64(int64_t value, int32_t group = 3);

// The bind-status names by status code (codes above 33 count as 0).
const char* BindStatusName(ULONG status);

}  // namespace tarvex
