#include "script/EngineGlobals.h"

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

void ResetEngineGlobals() {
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
}

}  // namespace tarvex
