// Web media blocks: a build-mode-2 setup fetches each block when a statement first needs it,
// from the setup's media (the offline block), from a local copy of its archive, or from its
// URLs, extracts it into the engine cache and marks it complete. The media workers do the
// work on worker threads while the main thread waits.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "rtl/strings.h"
#include "script/EngineWorkers.h"

namespace tarvex {

struct TWebBlockState;

// ---- process-wide state ----
// Upper-cased paths of local block archives that failed to extract and were replaced by a
// download: never used again in the process.
rtl::TStringList& RejectedLocalArchives();
// The data folder the previous acquisition of the process used.
std::string& LastBlockCacheFolder();

// ---- the block key ----
// The stored value of a block in the script's web-block value list (names compared without
// regard to letter case), or empty.
std::string GetWebBlockKey(const std::string& name);
// The plain key of a stored value, and the stored value of a plain key (the setup builder's
// side). Each character of the plain key becomes two hexadecimal digits, low nibble first;
// each character of that text is XOR-ed with a counter that starts at 0x0B and steps by 5,
// kept to its low four bits, so the stored text stays printable.
std::string DescrambleBlockKey(const std::string& value);
std::string ScrambleBlockKey(const std::string& key);

// ---- acquisition ----
// True when the block is in place; a failure or a cancel raises std::runtime_error with the
// runtime message alone. The proxy texts and the resume flag may be changed by retry dialogs.
bool AcquireWebMediaBlock(const std::string& block, rtl::THashedStringList& urls, const std::string& archivePath,
                          const std::string& key, std::string& proxyServer, std::string& proxyPort,
                          std::string& proxyUser, std::string& proxyPassword, bool& resume);
// The dispatcher's form: the archive path, key, proxy and resume flag of the run's state.
bool AcquireWebMediaBlockOfRun(const std::string& block, rtl::THashedStringList& urls, TWebBlockState& state);

// "Web Media Block": URL list, archive path and key of the next acquisitions.
void WebMediaBlockStatement(class TScriptRun& run);

// ---- media workers ----
class TGrabMedia final : public TEngineWorker {
public:
    TGrabMedia() : TEngineWorker(TWorkerKind::MediaDownload) {}
    const rtl::TStringList* Urls = nullptr;  // the caller's list, not copied
    std::string ArchivePath;
    std::string ProxyServer, ProxyPort, ProxyUser, ProxyPassword;
    bool Resume = true;
    uint32_t Window = 0;
    std::string Caption;
    bool Success = false;
    // Why every address failed, when none succeeded: "ADDRESS: cause" for each, in order.
    std::string FailureText;
    bool FormCreated = false;  // whether the download form was made (tests)
    void StopFromOutside() override;

protected:
    void Work() override;
};

class TExtractMedia final : public TEngineWorker {
public:
    TExtractMedia() : TEngineWorker(TWorkerKind::MediaExtract) {}
    std::string ArchivePath;
    std::string TargetFolder;  // ends with "\"
    std::string Password;
    bool KeepArchive = false;
    uint32_t Window = 0;
    std::string Caption;
    uint16_t FileNameCodePage = 0;
    bool Success = false;
    bool DamagedArchive = false;
    std::string ErrorText;

protected:
    void Work() override;
};

class TCopyMedia final : public TEngineWorker {
public:
    TCopyMedia() : TEngineWorker(TWorkerKind::MediaCopy) {}
    std::string SourceFolder;
    std::string TargetFolder;
    bool Compress = false;
    uint32_t Window = 0;
    bool Success = false;

protected:
    void Work() override;
};

class TDirectExtractMedia final : public TEngineWorker {
public:
    TDirectExtractMedia() : TEngineWorker(TWorkerKind::Extract7Zip) {}
    std::string ArchivePath, TargetFolder, Password;
    bool PathOption = true;
    bool OverwriteAll = true;
    uint32_t Window = 0;
    std::string ErrorText;
    bool Success = false;

protected:
    void Work() override;
};

// The temporary extraction folder: the system's temporary folder + "qelt\".
std::string TemporaryExtractionFolder();
// Archive progress: position × 100 ÷ total + 1, at most 100 (a total of 0 gives 100).
int32_t ArchivePercent(int64_t position, int64_t total);
// "NAME, P% complete" for a reported entry name.
std::string ArchiveProgressLine(const std::string& name, int32_t percent);

bool MoveFolderTree(const std::string& source, const std::string& target, bool move);
bool MoveFolderTreeWide(const std::string& source, const std::string& target, bool move);
void CopyToCacheIfChanged(const std::string& source, const std::string& target);

}  // namespace tarvex
