// The installer runner: one installation, removal, advertisement or patch handed to the
// installer on a worker thread, with the property file the package reads, the package edits,
// the setup log header, the installer's messages turned into progress, the property string
// of the road, the retry while another installation runs, and the pins.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "msi/msi.h"
#include "rtl/strings.h"
#include "script/EngineWorkers.h"

namespace tarvex {

// The runner's settings, written on the main thread before the thread starts; the outcome
// fields are written by the thread until it has finished.
struct TMsiRunSettings {
    std::string Package;
    std::string Variables;      // comma text, name and value alternating
    std::string PropertyLines;  // comma text, name and value alternating, "$NEWLINE$" for line breaks
    std::string ProductCode;
    bool Install = false;
    bool Advertise = false;
    bool IsPatch = false;
    std::string DataFolder;
    std::string SourceFolder;
    std::string TargetDir;
    uint32_t OwnerWindow = 0;
    bool ErrorFlag = false;
    bool RebootFlag = false;
    std::string ErrorText;
    std::string LastInstallerMessage;
};
TMsiRunSettings& MsiRunSettings();

// What the message handler keeps between messages.
struct TInstallerUiState {
    std::string Text;
    int64_t Minimum = 0;
    int64_t Total = 0;
    int64_t Position = 0;
    int64_t Ticks = 0;
    int64_t Direction = 1;
    bool Silent = false;
    std::string Caption;
};
TInstallerUiState& InstallerUiState();

// The patch source folder (Apply Changes' source lookup sets it).
std::string& PatchSourceFolder();

// Main thread. Returns the ApplyResult: 0 cancelled, -1 error, 2 reboot, 1 complete.
int32_t RunMsiInstall(bool isPatch, const std::string& package, const std::string& dialogPath,
                      const std::string& variables, const std::string& propertyLines, const std::string& productCode,
                      bool install, bool advertise, std::string& errorText, const std::string& targetDir);

class TMSIThread : public TEngineWorker {
public:
    TMSIThread() : TEngineWorker(TWorkerKind::InstallerRun) {}
    // A message box on the main thread (the handler runs on this thread).
    int32_t Box(const std::string& text, uint32_t style);

protected:
    void Work() override;

private:
    void Run();
    std::string propertyFile_;
};

// The installer's message handler; the context is MsiProgressCallback.
int32_t MsiUIHandler(LPVOID context, UINT messageType, LPCSTR message);
bool MsiProgressCallback(const std::string& text, int64_t minimum, int64_t total, int64_t position);
// The state change of one message (no boxes): the progress fields, action start and data.
void ApplyInstallerMessage(TInstallerUiState& state, uint32_t type, const std::string& message);
// The triples of a property file as its readers see them: "$NEWLINE$" back to CR LF. Reading
// stops at the first group that does not end with "$ex".
std::vector<std::pair<std::string, std::string>> ReadMsiPropertyFile(const std::string& content);
// The retry rule for 1618: true means stop calling.
bool WaitForInstallerMutex(UINT result);
// The system's text of an error code without trailing blanks, line breaks and full stops.
std::string MsiSystemErrorText(UINT code);
std::string GetCurrentUserName();
bool HasAdvertiseMarker(bool advertise);
// Entries "path|flags|name": flag "7" pins to the taskbar, "X" to the Start menu.
void PinShortcuts(bool flag, const rtl::TStringList& listA, const rtl::TStringList& listB);

// The property string of a run (step by step as the road asks).
enum class TMsiRoad { Patch, Install, Advertise, Remove };
struct TMsiStringInputs {
    TMsiRoad Road = TMsiRoad::Install;
    bool Installed = false;       // state 5
    bool AdvertiseMarker = false; // "__ad" in the revision folder
    bool AllUsers = false;        // ALLUSERS exactly "TRUE"
    bool DisableRollback = false;
    bool DisableRestartManager = false;
    bool PackageQuoted = false;
    bool DataQuoted = false;
    std::string DataFolder, PackageFolder, MediaFolder, SourceFolder, TargetDir;
};
std::string BuildMsiPropertyString(const TMsiStringInputs& in);
// A value in double quotes, every quote inside doubled.
std::string QuoteMsiValue(const std::string& value);

// Whether a name's value is written as "********" in the logs: PASSWORD, PASSWD or PWD in
// it, listed in MsiHiddenProperties, or queued as a secret.
bool IsHiddenInstallerName(const std::string& name);
// A comma text of name and value pairs as the setup log shows it: the value of a hidden name
// is "********"; in every other value a NAME=VALUE term with a hidden name has its value
// masked, and so has every occurrence of a hidden value (`secrets`, from SecretValuesOf).
std::string MaskedCommaText(const std::string& comma, const std::vector<std::string>& secrets);
// Installer property lines (name, value alternating) with the value of every hidden name
// empty: what the engine cache keeps for a maintenance run, which asks for a secret again.
rtl::TStringList WithoutSecretValues(const rtl::TStringList& lines);
// The values of the hidden names of comma texts of name and value pairs, longest first.
std::vector<std::string> SecretValuesOf(const std::vector<std::string>& commaTexts);
// Masks the NAME=VALUE terms with a hidden name and every occurrence of a secret in a text.
std::string MaskSecretsIn(const std::string& text, const std::vector<std::string>& secrets);

}  // namespace tarvex
