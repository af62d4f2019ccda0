// Acquisition of web media blocks on the main thread, the block key and the "Web Media Block"
// statement.
#include "install/WebMedia.h"

#include <filesystem>
#include <stdexcept>

#include "dialogs/RetryDialogs.h"
#include "install/Bootstrap.h"
#include "install/NativeEngine.h"
#include "install/SetupLog.h"
#include "install/WebDownload.h"
#include "machine/paths.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/SavedState.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/SignalCancel.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "system/FileUtils.h"

namespace tarvex {

namespace {

using M = TMessageId;

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path;
}

std::string WithoutSlash(std::string path) {
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

bool CompressCache() { return IsTrueText(GetVar("QELT_COMPRESS_INSTALLER_CACHE")); }

void CreateCacheFolder(const std::string& folder) {
    ForceDirectories(folder);
    SetNtfsCompression(folder, CompressCache());
}

void WriteMarker(const std::string& path) {
    DeleteFileAt(path);
    if (const machine::HostPath host = machine::ResolveAnsi(path)) machine::ReplaceFileContents(host.host.string(), {});
}

// Removes the folder when nothing is in it.
void RemoveIfEmpty(const std::string& folder) { RemoveDir(WithoutSlash(folder)); }

[[noreturn]] void Raise(M message) { throw std::runtime_error(RuntimeMessage(message)); }

bool RunGrab(const rtl::TStringList& urls, const std::string& archivePath, const std::string& proxyServer,
             const std::string& proxyPort, const std::string& proxyUser, const std::string& proxyPassword, bool resume,
             const std::string& block, std::string& failure) {
    auto worker = std::make_shared<TGrabMedia>();
    worker->Urls = &urls;
    worker->ArchivePath = archivePath;
    worker->ProxyServer = proxyServer;
    worker->ProxyPort = proxyPort;
    worker->ProxyUser = proxyUser;
    worker->ProxyPassword = proxyPassword;
    worker->Resume = resume;
    worker->Window = CurrentDialogWindow;
    worker->Caption = RuntimeMessage(M::DownloadingWebMedia) + WithoutSlash(block);
    RunWorkerWait(worker);
    EngineWorkerRunning = true;  // the wait lowers it; the acquisition still runs
    failure = worker->Success ? std::string() : worker->FailureText;
    if (!worker->Success)
        WriteSetupLog("      Download of the web media block " + block + " failed: " +
                      (failure.empty() ? std::string("the download did not end") : failure));
    return worker->Success;
}

struct TExtractOutcome {
    bool success = false;
    bool damaged = false;
    bool archiveFailed = false;  // the archive library refused the archive (it failed its check)
};

// A downloaded archive that failed its check goes, with the web cache's copy of it: a later
// run must fetch it whole, never resume from a damaged start.
void DropDamagedDownload(const std::string& archivePath) {
    DeleteFileAt(archivePath);
    if (!LastCacheFile().empty() && !rtl::SameText(LastCacheFile(), archivePath)) DeleteLastCacheFile();
    WriteSetupLog("      The downloaded archive " + archivePath + " failed its check and was deleted");
}

TExtractOutcome RunExtract(const std::string& archive, const std::string& key, bool keep, const std::string& block) {
    auto worker = std::make_shared<TExtractMedia>();
    worker->Password = key;
    worker->Window = CurrentDialogWindow;
    worker->ArchivePath = archive;
    worker->KeepArchive = keep;
    worker->TargetFolder = WithSlash(DataFolder);
    worker->DamagedArchive = false;
    worker->Caption = RuntimeMessage(M::ExtractingWebMedia) + WithoutSlash(block);
    worker->FileNameCodePage = static_cast<uint16_t>(LoadedScript().FileNameCodePage);
    RunWorkerWait(worker);
    EngineWorkerRunning = true;  // the wait lowers it; the acquisition still runs
    return {worker->Success, worker->DamagedArchive, !worker->Success && !worker->ErrorText.empty()};
}

bool AcquireNow(const std::string& block, rtl::THashedStringList& urls, const std::string& archivePath,
                const std::string& key, std::string& proxyServer, std::string& proxyPort, std::string& proxyUser,
                std::string& proxyPassword, bool& resume) {
    // 1.
    if (IsTrueText(GetVar("REMOVE"))) return true;
    const std::string blockFolder = WithSlash(DataFolder + block);
    const std::string marker = blockFolder + LoadedScript().RevisionCode;
    // 2.
    if (DirectoryExists(blockFolder) && FileExists(marker)) return true;
    // 3. The offline block comes from the setup's media.
    if (block == "OFFLINE\\") {
        CreateCacheFolder(blockFolder);
        auto worker = std::make_shared<TCopyMedia>();
        worker->Compress = CompressCache();
        worker->Window = CurrentDialogWindow;
        worker->SourceFolder = StartupDataFolder;
        worker->TargetFolder = WithSlash(DataFolder);
        RunWorkerWait(worker);
        EngineWorkerRunning = true;
        if (!worker->Success) {
            RemoveIfEmpty(blockFolder);
            Raise(M::UnableToCopyInstallationData);
        }
        CreateCacheFolder(blockFolder);
        WriteMarker(marker);
        return true;
    }
    // 4.1, 4.2 A local copy beside the setup.
    std::string localFolder = GetVar("GPOPATH");
    if (localFolder.empty()) localFolder = GetVar("SFXPATH");
    if (localFolder.empty()) localFolder = GetVar("EXEDIR");
    const std::string localCopy = localFolder + ExtractFileName(archivePath);
    const bool useLocal = FileExists(localCopy) && RejectedLocalArchives().IndexOf(rtl::AnsiUpperCase(localCopy)) < 0;
    // 4.3 Download until it succeeds or the user gives up. A block given up leaves its partial
    // download for a later resume; without one, the cache folder the download made goes when
    // nothing else is in it.
    // The message names the block and, for each address, why it failed.
    std::string failure;
    const auto giveUpDownload = [&]() {
        if (!FileExists(archivePath)) RemoveIfEmpty(DataFolder);
        std::string text = RuntimeMessage(M::UnableToDownloadInstallationData);
        if (!failure.empty()) text += ": web media block " + WithoutSlash(block) + ", " + failure;
        throw std::runtime_error(text);
    };
    if (!useLocal) {
        while (!RunGrab(urls, archivePath, proxyServer, proxyPort, proxyUser, proxyPassword, resume, block, failure)) {
            // The run's cancel by a signal asks nothing more: the block is given up.
            if (SignalCancelRequested()) giveUpDownload();
            if (LightDownloadEnabled) {
                if (SilentMode) giveUpDownload();
                TzetProxyEx dialog(CurrentDialogWindow);
                if (dialog.ShowModal() == kModalCancel) giveUpDownload();
                resume = dialog.ResumeChecked();
            } else {
                if (SilentMode) giveUpDownload();
                TzetProxy dialog(CurrentDialogWindow);
                dialog.SetText("Server", proxyServer);
                dialog.SetText("Port", proxyPort);
                dialog.SetText("User", proxyUser);
                dialog.SetText("Password", proxyPassword);
                if (dialog.ShowModal() == kModalNo) giveUpDownload();
                proxyServer = dialog.Text("Server");
                proxyPort = dialog.Text("Port");
                proxyUser = dialog.Text("User");
                proxyPassword = dialog.Text("Password");
            }
            // A retry withdraws the cancel that may have ended the download: while it stood,
            // every new download would be stopped at its first step.
            if (IsTrueText(GetVar("QELT_IsCancelled"))) SetVar("QELT_IsCancelled", "FALSE", "GrabMediaEx Retry");
        }
    }
    // 4.4
    CreateCacheFolder(blockFolder);
    CreateCacheFolder(TemporaryExtractionFolder());
    // 4.5 Extract until it succeeds; a damaged archive is tried ten times before anyone is asked.
    int32_t attempts = 0;
    for (;;) {
        const TExtractOutcome outcome = RunExtract(useLocal ? localCopy : archivePath, key, useLocal, block);
        const bool cancelled = IsTrueText(GetVar("QELT_IsCancelled"));
        if (outcome.success && !cancelled) break;
        WriteSetupLog("      Extraction of the web media block " + block + " failed");
        RemoveIfEmpty(blockFolder);
        if (!cancelled && outcome.damaged) {
            ++attempts;
            if (attempts < 10) continue;
        }
        if (cancelled) Raise(M::UnableToExtractInstallationData);
        // Given up on an archive that failed its check: a download goes before the run ends
        // (a local copy is the user's file and stays).
        const auto giveUp = [&] {
            if (outcome.archiveFailed && !useLocal) DropDamagedDownload(archivePath);
            RemoveIfEmpty(DataFolder);
            SetVar("QELT_IsCancelled", "TRUE", "GrabMediaEx Extract Failure Cancel Trickle");
            Raise(M::UnableToExtractInstallationData);
        };
        bool download = true;
        {
            if (SilentMode) giveUp();
            TzetExtract dialog(CurrentDialogWindow);
            if (dialog.ShowModal() == kModalCancel) giveUp();
            download = dialog.DownloadChecked();
        }
        if (download) {
            if (useLocal)
                RejectedLocalArchives().Add(rtl::AnsiUpperCase(localCopy));
            else
                DropDamagedDownload(archivePath);
            bool freshResume = false;
            return AcquireWebMediaBlock(block, urls, archivePath, key, proxyServer, proxyPort, proxyUser, proxyPassword,
                                        freshResume);
        }
    }
    // 4.6
    CreateCacheFolder(blockFolder);
    WriteMarker(marker);
    return true;
}

// The stored text's characters, XOR-ed with the running counter.
char CounterStep(uint8_t& counter) {
    const char c = static_cast<char>(counter);
    counter = static_cast<uint8_t>((counter + 5) & 0x0F);
    return c;
}

}  // namespace

rtl::TStringList& RejectedLocalArchives() {
    static rtl::TStringList list;
    return list;
}

std::string& LastBlockCacheFolder() {
    static std::string folder;
    return folder;
}

std::string GetWebBlockKey(const std::string& name) {
    const rtl::TStringList& values = LoadedScript().WebBlockValues;
    for (int32_t i = 0; i + 1 < values.Count(); i += 2)
        if (rtl::AnsiUpperCase(values[i]) == rtl::AnsiUpperCase(name)) return values[i + 1];
    return {};
}

std::string ScrambleBlockKey(const std::string& key) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : key) {
        hex += kDigits[c & 0x0F];
        hex += kDigits[c >> 4];
    }
    uint8_t counter = 0x0B;
    for (char& c : hex) c = static_cast<char>(c ^ CounterStep(counter));
    return hex;
}

std::string DescrambleBlockKey(const std::string& value) {
    std::string hex = value;
    uint8_t counter = 0x0B;
    for (char& c : hex) c = static_cast<char>(c ^ CounterStep(counter));
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string key;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int low = digit(hex[i]), high = digit(hex[i + 1]);
        if (low < 0 || high < 0) break;  // not a stored key: what came before stands
        key += static_cast<char>(high << 4 | low);
    }
    return key;
}

bool AcquireWebMediaBlock(const std::string& block, rtl::THashedStringList& urls, const std::string& archivePath,
                          const std::string& key, std::string& proxyServer, std::string& proxyPort,
                          std::string& proxyUser, std::string& proxyPassword, bool& resume) {
    TWorkerRunningRaised running;
    if (LoadedScript().BuildMode == 2) {
        DataFolder = ResolveEngineCache(IsTrueText(GetVar("ALLUSERS"))) + LoadedScript().RevisionCode + "\\";
        SetPayloadFolder(DataFolder);
        std::string& last = LastBlockCacheFolder();
        if (last.empty()) {
            last = DataFolder;
        } else if (last != DataFolder) {
            // The cache moved since the previous acquisition: its block folders follow it.
            const std::vector<std::string> folders = ListSubFolders(last);
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
                CreateCacheFolder(DataFolder);
                MoveFolderTree(WithSlash(last) + *it, DataFolder + *it, true);
            }
            last = DataFolder;
        }
    }
    return AcquireNow(block, urls, archivePath, key, proxyServer, proxyPort, proxyUser, proxyPassword, resume);
}

bool AcquireWebMediaBlockOfRun(const std::string& block, rtl::THashedStringList& urls, TWebBlockState& state) {
    return AcquireWebMediaBlock(block, urls, state.archivePath, state.key, state.proxyServer, state.proxyPort,
                                state.proxyUser, state.proxyPassword, state.resume);
}

void WebMediaBlockStatement(TScriptRun& run) {
    const std::string name = run.Param(1);
    rtl::THashedStringList& urls = run.WebBlockUrls();
    urls.Clear();
    SplitTextLines(ExpandVars(run.Param(2)), urls);
    TWebBlockState& state = run.WebBlockState();
    state.archivePath = DataFolder + name + ".7zip";
    std::string stored = GetWebBlockKey(name);
    if (stored.empty()) stored = GetWebBlockKey("offline");
    state.key = DescrambleBlockKey(stored);
}

std::span<const TCommandEntry> WebMediaStatementRows() {
    static constexpr TCommandEntry rows[] = {{"Web Media Block", &WebMediaBlockStatement}};
    return rows;
}

}  // namespace tarvex
