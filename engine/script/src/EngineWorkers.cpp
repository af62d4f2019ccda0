#include "script/EngineWorkers.h"

#include <array>

#include "script/ThreadProgress.h"
#include "script/VariableManager.h"

namespace tarvex {

std::atomic<bool> EngineWorkerRunning{false};

namespace {

using R = TWatchdogRule;
using K = TWorkerKind;

const std::array<TWorkerKindInfo, kWorkerKindCount> kKinds{{
    {K::PlugIn, "plug-in command", "TScriptThread", false, "plugTimer", R::Heartbeat, false,
     "Cancel at Plug-In Time", false},
    {K::RunProgram, "Run Program", "TRunApp", false, "traTimer", R::Immediate, true, "Cancel at Run-Program Time",
     false},
    {K::RunProgramAs, "Run Program As", "TRunAs", false, "traxTimer", R::Immediate, true,
     "Cancel at Run-As Time", false},
    {K::RunLightMode, "Run Light Mode Setup", "TRunApp", false, "traTimer", R::Immediate, true,
     "Cancel at Light-Mode Time", false},
    {K::Extract7Zip, "Extract 7Zip Archive", "TDirectExtractMedia", false, "tdemTimer", R::Heartbeat, false,
     "Cancel at Extract-7Zip Time", false},
    {K::FindAllFiles, "Find All Files", "TFindAllFilesThread", false, "tfafTimer", R::Heartbeat, false,
     "Cancel at Find-Files Time", false},
    {K::NativeSpool, "native action spool", "TNativeThread", true, "spoolTimer", R::Heartbeat, false,
     "Cancel at Native Engine Time", false},
    {K::MediaDownload, "media download", "TGrabMedia", false, "thyTimer", R::Heartbeat, false, "", false},
    {K::MediaExtract, "media extraction", "TExtractMedia", false, "thxTimer", R::Heartbeat, false, "", false},
    {K::MediaCopy, "media copy", "TCopyMedia", false, "thzTimer", R::Heartbeat, false, "", false},
    {K::InstallerRun, "Windows Installer run", "TMSIThread", false, "", R::None, false, "", true},
}};

std::array<bool, kWorkerKindCount> gDone{};
std::array<std::shared_ptr<TEngineWorker>, kWorkerKindCount> gCurrent;

size_t Index(TWorkerKind kind) { return static_cast<size_t>(kind); }

}  // namespace

const TWorkerKindInfo& WorkerKindInfo(TWorkerKind kind) { return kKinds[Index(kind)]; }

bool& WorkerDoneFlag(TWorkerKind kind) { return gDone[Index(kind)]; }

std::shared_ptr<TEngineWorker>& CurrentWorker(TWorkerKind kind) { return gCurrent[Index(kind)]; }

void TEngineWorker::ReportProgress(const std::string& text, int64_t position, int64_t maximum, int64_t minimum) {
    Guarded([&] { SetThreadProgress(text, position, maximum, minimum); });
}

void TEngineWorker::SetWorkerVar(const std::string& name, const std::string& value, const std::string& origin) {
    Guarded([&] { SetVar(name, value, origin); });
}

void TEngineWorker::Execute() {
    try {
        Work();
    } catch (...) {
        // A worker's failures belong in its results; one that escapes ends the work here.
    }
    const TWorkerKind kind = kind_;
    Synchronize([kind] { WorkerDoneFlag(kind) = true; });
    // A worker given up has nobody waiting for it any more.
    if (!Abandoned()) rtl::WakeMainThread();
}

void EndWorkerFromOutside(TWorkerKind kind) {
    std::shared_ptr<TEngineWorker>& worker = CurrentWorker(kind);
    if (worker && !worker->Finished()) {
        worker->StopFromOutside();
        worker->Abandon();
    }
    WorkerDoneFlag(kind) = true;
}

}  // namespace tarvex
