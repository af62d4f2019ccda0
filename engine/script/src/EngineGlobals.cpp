#include "script/EngineGlobals.h"
#include "install/SecretValues.h"

#include <mutex>

namespace tarvex {

std::string ExeFolder;
std::string ExeBaseName;
std::string TempFolder;
std::string SupportFolderPath;
std::string ResourceArchivePath;
std::atomic<bool> SilentMode{false};
std::string SetupLogPath;
std::string CommandLineTail;
std::string GpoPathSwitch;
std::string SfxPathSwitch;
std::string DataFolderSwitch;
bool UpdateSwitch = false;
std::string DataFolder;
rtl::TStringList CommandLineVariables;
std::atomic<int32_t> ProcessExitCode{0};

namespace {
std::mutex g_platformMutex;  // guards g_targetPlatform
std::string g_targetPlatform = "Win32";
}  // namespace

std::string GetTargetPlatform() {
    std::lock_guard<std::mutex> g(g_platformMutex);
    return g_targetPlatform;
}

void SetTargetPlatform(const std::string& platform) {
    std::lock_guard<std::mutex> g(g_platformMutex);
    g_targetPlatform = platform;
}

void ResetEngineGlobals() {
    SetTargetPlatform("Win32");
    ExeFolder.clear();
    ExeBaseName.clear();
    TempFolder.clear();
    SupportFolderPath.clear();
    ResourceArchivePath.clear();
    SilentMode = false;
    SetupLogPath.clear();
    CommandLineTail.clear();
    GpoPathSwitch.clear();
    SfxPathSwitch.clear();
    DataFolderSwitch.clear();
    UpdateSwitch = false;
    DataFolder.clear();
    CommandLineVariables.Clear();
    ProcessExitCode = 0;
    ForgetSecrets();
}

}  // namespace tarvex
