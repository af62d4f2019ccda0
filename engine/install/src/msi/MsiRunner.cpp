// The installer runner.
#include "install/MsiRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../native/NativeAction.h"
#include "install/Bootstrap.h"
#include "install/MsiProperties.h"
#include "install/NativeEngine.h"
#include "install/ProductState.h"
#include "install/SecretValues.h"
#include "install/SetupLog.h"
#include "install/SupportFolders.h"
#include "machine/machine.h"
#include "rtl/streams.h"
#include "script/CompiledScript.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/SavedState.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "system/WidePaths.h"
#include "win32/files.h"
#include "win32/msgbox.h"
#include "win32/sleep.h"

namespace tarvex {

namespace {

std::mutex g_stateMutex;  // guards InstallerUiState while the thread runs
TMSIThread* g_thread = nullptr;  // the running installer thread (one at a time)
std::string g_mutexSuffix;       // WaitForInstallerMutex's dots, per run

constexpr const char* kApplyingChanges = ": Applying Changes @";

bool Exactly(const char* name, const char* value) { return GetVar(name) == value; }

bool HasBlank(const std::string& s) { return s.find(' ') != std::string::npos; }

// The short (8.3) form of a folder, with a trailing backslash; false when it cannot be made.
bool ShortFolder(const std::string& folder, std::string& out) {
    char buffer[1024] = {};
    const DWORD n = GetShortPathNameA(folder.c_str(), buffer, sizeof(buffer));
    if (n == 0 || n >= sizeof(buffer)) {
        out = folder;
        return false;
    }
    out = buffer;
    if (!out.empty() && out.back() != '\\') out += '\\';
    return true;
}

// The parent folder of a folder, without its drive ("C:\Setup\data\" gives "\Setup\").
std::string MediaFolderOf(const std::string& dataFolder) {
    std::string folder = dataFolder;
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    std::string parent = ExtractFilePath(folder);
    if (parent.size() >= 2 && parent[1] == ':') parent = parent.substr(2);
    return parent;
}

bool NamesADrive(const std::string& value) {
    return value.size() >= 2 && value[1] == ':' && isalpha(static_cast<unsigned char>(value[0]));
}

void SetTaskbar(bool interrupted, bool error) {
    const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState;
    if (taskbar) taskbar(interrupted, error);
}

}  // namespace

TMsiRunSettings& MsiRunSettings() {
    static TMsiRunSettings settings;
    return settings;
}

TInstallerUiState& InstallerUiState() {
    static TInstallerUiState state;
    return state;
}

std::string& PatchSourceFolder() {
    static std::string folder;
    return folder;
}

bool IsHiddenInstallerName(const std::string& name) {
    if (IsSecretName(name)) return true;
    const std::string hidden = GetVar("MsiHiddenProperties");
    size_t start = 0;
    while (start <= hidden.size()) {
        const size_t end = hidden.find(';', start);
        const std::string item = hidden.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty() && rtl::SameText(item, name)) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

namespace {

constexpr const char* kMasked = "********";

bool NameCharacter(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == '$';
}

}  // namespace

std::string MaskSecretsIn(const std::string& raw, const std::vector<std::string>& secrets) {
    // Every secret's value first, whole: a value with a blank inside goes with its blank.
    std::string text = MaskSecretValues(raw);
    for (const std::string& secret : secrets) {
        if (secret.size() < 3) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::strlen(kMasked)))
            text.replace(at, secret.size(), kMasked);
    }
    // Then the NAME=VALUE terms (a command line, a property string): the value of a hidden
    // name goes, up to the next blank, or to its closing quote when it starts with one or when
    // the whole term stands in quotes ("NAME=VALUE WITH BLANKS").
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t eq = text.find('=', i);
        if (eq == std::string::npos) {
            out += text.substr(i);
            break;
        }
        size_t start = eq;
        while (start > i && NameCharacter(text[start - 1])) --start;
        out += text.substr(i, eq + 1 - i);
        i = eq + 1;
        if (start == eq || !IsHiddenInstallerName(text.substr(start, eq - start))) continue;
        size_t end = i;
        if (start > 0 && text[start - 1] == '"' && !(end < text.size() && text[end] == '"')) {
            // The term is quoted as a whole: its value ends at the closing quote, which stays.
            while (end < text.size() && text[end] != '"') ++end;
        } else if (end < text.size() && text[end] == '"') {
            // Quoted: doubled quotes stay inside the value.
            ++end;
            while (end < text.size()) {
                if (text[end] == '"' && end + 1 < text.size() && text[end + 1] == '"') {
                    end += 2;
                    continue;
                }
                if (text[end] == '"') {
                    ++end;
                    break;
                }
                ++end;
            }
        } else {
            while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
                ++end;
        }
        out += kMasked;
        i = end;
    }
    return out;
}

std::vector<std::string> SecretValuesOf(const std::vector<std::string>& commaTexts) {
    std::vector<std::string> secrets;
    for (const std::string& comma : commaTexts) {
        const std::vector<std::string> items = rtl::FromCommaText(comma);
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i + 1].empty() || !IsHiddenInstallerName(items[i])) continue;
            // A value is written with its line breaks as "$NEWLINE$" or as they are.
            for (const std::string& v : {items[i + 1], NewlineTokenToCRLF(items[i + 1]), CRLFToNewlineToken(items[i + 1])})
                if (std::find(secrets.begin(), secrets.end(), v) == secrets.end()) secrets.push_back(v);
        }
    }
    // The longest first, so that a secret holding another is masked whole.
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

std::string MaskedCommaText(const std::string& comma, const std::vector<std::string>& secrets) {
    std::vector<std::string> items = rtl::FromCommaText(comma);
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        const bool whole = IsHiddenInstallerName(items[i]) ||
                           (!items[i + 1].empty() &&
                            (std::find(secrets.begin(), secrets.end(), items[i + 1]) != secrets.end() ||
                             MaskSecretValues(items[i + 1]) == kMasked));
        items[i + 1] = whole ? std::string(kMasked) : MaskSecretsIn(items[i + 1], secrets);
    }
    return rtl::ToCommaText(items);
}

rtl::TStringList WithoutSecretValues(const rtl::TStringList& lines) {
    rtl::TStringList out;
    for (int32_t i = 0; i < lines.Count(); ++i) {
        const bool value = i % 2 == 1;
        // A value that holds a secret goes too, whatever name carries it.
        out.Add(value && (IsHiddenInstallerName(lines[i - 1]) || HoldsSecretValue(lines[i])) ? std::string() : lines[i]);
    }
    return out;
}

std::string MsiSystemErrorText(UINT code) {
    std::string text = SystemErrorText(code);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string GetCurrentUserName() {
    try {
        const machine::Profile p = machine::GetProfile();
        if (p.platform_id == 1) return p.user_name;
        return p.user_domain + "\\" + p.user_name;
    } catch (...) {
        return {};
    }
}

bool HasAdvertiseMarker(bool advertise) {
    if (advertise) return false;
    const std::string folder =
        ResolveEngineCache(IsTrueText(GetVar("ALLUSERS"))) + LoadedScript().RevisionCode + "\\__ad";
    return DirectoryExists(folder);
}

void PinShortcuts(bool flag, const rtl::TStringList& listA, const rtl::TStringList& listB) {
    struct TEntry {
        std::string path, flags, name;
    };
    const auto split = [](const std::string& e) {
        TEntry out;
        const size_t a = e.find('|');
        out.path = e.substr(0, a);
        if (a == std::string::npos) return out;
        const size_t b = e.find('|', a + 1);
        out.flags = e.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos) out.name = e.substr(b + 1);
        return out;
    };
    const auto apply = [](const TEntry& e, bool pin) {
        if (e.flags.empty()) return;
        PinShortcutEntry(e.path, e.name, e.flags, pin);
    };
    const auto without = [](std::string flags, const std::string& others) {
        std::string out;
        for (char c : flags)
            if (others.find(c) == std::string::npos) out += c;
        return out;
    };
    if (!flag) {
        for (int32_t i = 0; i < listA.Count(); ++i) apply(split(listA[i]), false);
        return;
    }
    for (int32_t i = 0; i < listB.Count(); ++i) {
        TEntry b = split(listB[i]);
        for (int32_t j = 0; j < listA.Count(); ++j) {
            const TEntry a = split(listA[j]);
            if (rtl::SameText(a.path, b.path)) b.flags = without(b.flags, a.flags);
        }
        apply(b, true);
    }
    for (int32_t i = 0; i < listA.Count(); ++i) {
        TEntry a = split(listA[i]);
        for (int32_t j = 0; j < listB.Count(); ++j) {
            const TEntry b = split(listB[j]);
            if (rtl::SameText(a.path, b.path)) a.flags = without(a.flags, b.flags);
        }
        apply(a, false);
    }
}

bool MsiProgressCallback(const std::string& text, int64_t minimum, int64_t total, int64_t position) {
    SetVar("QELT_thProgress", std::to_string(position), "Windows Installer");
    SetVar("QELT_thMax", std::to_string(total), "Windows Installer");
    SetVar("QELT_thMin", std::to_string(minimum), "Windows Installer");
    SetVar("QELT_thProgressText", text, "Windows Installer");
    // The run's cancel (a signal) cancels the installer, which then takes back its work.
    return GetVar("QELT_thCancelled") == "FALSE" && !sys::RunCancelStands();
}

int32_t TMSIThread::Box(const std::string& text, uint32_t style) {
    int32_t result = 0;
    const uint32_t owner = MsiRunSettings().OwnerWindow;
    const std::string caption = InstallerUiState().Caption;
    OnMainThread([&] {
        result = MessageBoxA(reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)), text.c_str(), caption.c_str(), style);
    });
    return result;
}

int32_t MsiUIHandler(LPVOID context, UINT messageType, LPCSTR message) {
    const std::string text = message ? message : "";
    const uint32_t type = messageType >> 24;
    const uint32_t style = messageType & 0x00FFFFFFu;
    TInstallerUiState snapshot;
    {
        std::lock_guard lock(g_stateMutex);
        snapshot = InstallerUiState();
    }
    const bool silent = snapshot.Silent;
    TMSIThread* thread = g_thread;
    const auto box = [&](const std::string& shown, uint32_t icon, int32_t silentAnswer) {
        if (silent || !thread) return silentAnswer;
        return thread->Box(shown, style | icon);
    };
    int32_t result = 1;
    switch (type) {
        case 0x00:
            SetTaskbar(false, true);
            result = box(RuntimeMessage(TMessageId::FatalError) + "\r\r" + text, MB_ICONHAND, 0);
            SetTaskbar(false, false);
            MsiRunSettings().LastInstallerMessage = text;
            break;
        case 0x01:
            result = box(RuntimeMessage(TMessageId::Error) + "\r\r" + text, MB_ICONHAND, 1);
            MsiRunSettings().LastInstallerMessage = text;
            break;
        case 0x02:
            SetTaskbar(true, false);
            result = box(RuntimeMessage(TMessageId::Warning) + "\r\r" + text, MB_ICONEXCLAMATION, 1);
            SetTaskbar(false, false);
            break;
        case 0x03:
            SetTaskbar(true, false);
            result = box(text, MB_ICONQUESTION, 1);
            SetTaskbar(false, false);
            break;
        case 0x04:
            result = 1;
            break;
        case 0x05:
        case 0x19:
            SetTaskbar(true, false);
            result = box(RuntimeMessage(TMessageId::FilesInUse) + "\r\r" + text, MB_ICONEXCLAMATION, 1);
            SetTaskbar(false, false);
            break;
        case 0x06:
            result = 0;
            break;
        case 0x07:
            SetTaskbar(false, true);
            result = box(RuntimeMessage(TMessageId::OutOfDiskSpace) + "\r\r" + text, MB_ICONHAND, 1);
            SetTaskbar(false, false);
            break;
        case 0x08:
        case 0x09:
        case 0x0A: {
            std::lock_guard lock(g_stateMutex);
            ApplyInstallerMessage(InstallerUiState(), messageType, text);
            snapshot = InstallerUiState();
            result = 1;
            break;
        }
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x0E:
            result = 1;
            break;
        default:
            result = 0;
            break;
    }
    const auto callback = reinterpret_cast<bool (*)(const std::string&, int64_t, int64_t, int64_t)>(context);
    if (callback && !callback(snapshot.Text, snapshot.Minimum, snapshot.Total, snapshot.Position)) return IDCANCEL;
    return result;
}

bool WaitForInstallerMutex(UINT result) {
    if (result != 1618) return true;
    g_mutexSuffix = g_mutexSuffix == "" ? "." : g_mutexSuffix == "." ? ".." : g_mutexSuffix == ".." ? "..." : ".";
    SetThreadProgress("Windows Installer" + g_mutexSuffix, 100, 100, 0);
    // The run's cancel ends the wait for the other installation: nothing is installed.
    if (!sys::PauseUnlessCancelled(3141)) return true;
    return GetVar("QELT_thCancelled") == "TRUE";
}

// The pins around the installer call, run on the main thread: before every call the previous
// pins go; after a call that installed the shortcut pins come; after a failed removal the
// previous pins come back.
void ApplyPinsBefore();
void ApplyPinsAfter();
void ApplyPinsAgain();

void TMSIThread::Work() {
    g_thread = this;
    try {
        Run();
    } catch (const std::exception& e) {
        MsiRunSettings().ErrorFlag = true;
        MsiRunSettings().ErrorText = e.what();
    } catch (...) {
        MsiRunSettings().ErrorFlag = true;
        MsiRunSettings().ErrorText.clear();
    }
    TMsiRunSettings& s = MsiRunSettings();
    // The property file goes on every road.
    if (!propertyFile_.empty()) {
        DeleteFileA(propertyFile_.c_str());
        if (!FileExists(propertyFile_)) ForgetSupportFolder(propertyFile_);
    }
    if (s.ErrorFlag && s.ErrorText.empty())
        s.ErrorText = s.LastInstallerMessage.empty() ? RuntimeMessage(TMessageId::GeneralSetupFailure)
                                                     : s.LastInstallerMessage;
    const size_t stop = s.ErrorText.find('.');
    if (stop != std::string::npos && stop + 1 == s.ErrorText.size()) s.ErrorText.pop_back();
    g_thread = nullptr;
    OnMainThread([] { SetVar("QELT_thFinished", "TRUE", "Windows Installer"); });
}

void TMSIThread::Run() {
    TMsiRunSettings& s = MsiRunSettings();
    const TMsiApi api = MsiApi();
    const bool patch = s.IsPatch;
    const bool removal = !s.Install && !patch;
    g_mutexSuffix.clear();

    // The property file, the temporary packages and the source lists are named after the
    // product code: nothing is touched without a well-formed one.
    if (!ProductCodeUsable(s.ProductCode, "Applying Changes")) {
        s.ErrorFlag = true;
        s.ErrorText = "The product code is not a GUID in braces";
        return;
    }

    // 1. Temporary packages.
    PurgeTempPackages(s.ProductCode);

    // 2. Folders and their quoting flags.
    std::string packageFolder;
    bool packageQuoted = !ShortFolder(ExtractFilePath(s.Package), packageFolder);
    packageQuoted = packageQuoted || HasBlank(packageFolder);
    bool dataQuoted = false;
    const bool isMsp = s.Package.size() >= 4 && rtl::SameText(s.Package.substr(s.Package.size() - 4), ".msp");
    std::string sourceFolder = s.SourceFolder, dataFolder = s.DataFolder;
    if (!isMsp) ForceDirectories(dataFolder);
    if (isMsp && DirectoryExists(sourceFolder)) {
        std::string shortForm;
        dataQuoted = !ShortFolder(sourceFolder, shortForm) || HasBlank(shortForm) || dataQuoted;
        sourceFolder = shortForm;
    }
    if (DirectoryExists(dataFolder)) {
        std::string shortForm;
        dataQuoted = !ShortFolder(dataFolder, shortForm) || HasBlank(shortForm) || dataQuoted;
        dataFolder = shortForm;
    }
    const std::string mediaFolder = MediaFolderOf(dataFolder);

    // 3. Progress.
    ReportProgress("Windows Installer", 0, 100, 0);

    // 4. The property file: written fresh, for its owner only.
    {
        propertyFile_ = TempPath() + s.ProductCode;
        DWORD error = 0;
        const std::string host = win32::HostPathOf(propertyFile_.c_str(), &error, false);
        if (host.empty()) throw std::runtime_error("The property file " + propertyFile_ + " cannot be written");
        // Whatever stands at the name goes when it is a file or a link (never followed); a
        // folder stays with all it holds, and the run fails.
        struct stat existing {};
        if (::lstat(host.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                WriteSetupLog("    < The property file " + propertyFile_ + " cannot be written: a folder of that name exists >");
                propertyFile_.clear();
                throw std::runtime_error("The property file cannot be written: a folder of its name exists");
            }
            ::unlink(host.c_str());
        }
        // Recorded with this run's process before it is made: a run killed at any point after
        // the file appears (it holds the variables, secrets among them) leaves it to the next
        // run to remove. A record whose file never came is dropped by that run or by this one.
        RecordSupportFolder(propertyFile_);
        const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("The property file " + propertyFile_ + " cannot be written");
        std::string content;
        const auto triple = [&](const std::string& name, const std::string& value) {
            // A line break inside a value would shift every later triple: it goes in as "$NEWLINE$".
            // A secret never lands here (a killed run leaves the file): a hidden name's value is
            // empty and a secret inside another value is masked.
            const std::string kept = IsHiddenInstallerName(name) ? std::string() : MaskSecretValues(value);
            content += OneLineText(name) + "\r\n" + OneLineText(kept) + "\r\n$ex\r\n";
        };
        // A queued property's value was expanded when it was queued and a value from outside is
        // data: only a script variable's value is expanded, once, here.
        const auto treated = [&](const std::string& raw, bool expand) {
            std::string value = expand ? NormalizeUncPath(raw) : CollapseUncPath(raw);
            if (removal && NamesADrive(value) && !FileExists(value) && !DirectoryExists(value)) value = s.DataFolder;
            return value;
        };
        triple("SourceDir", patch ? sourceFolder : s.DataFolder);
        if (patch)
            triple("SRCDIREX", sourceFolder);
        else
            triple("MEDIAPACKAGEPATH", mediaFolder);
        const std::vector<std::string> lines = rtl::FromCommaText(s.PropertyLines);
        for (size_t i = 0; i + 1 < lines.size(); i += 2) triple(lines[i], treated(lines[i + 1], false));
        const std::vector<std::string> variables = rtl::FromCommaText(s.Variables);
        for (size_t i = 0; i + 1 < variables.size(); i += 2) {
            const std::string& name = variables[i];
            if (rtl::SameText(name, "SILENT") || rtl::SameText(name, "TITLE")) {
                std::lock_guard lock(g_stateMutex);
                if (rtl::SameText(name, "SILENT"))
                    InstallerUiState().Silent = rtl::AnsiUpperCase(variables[i + 1]) == "TRUE";
                else
                    InstallerUiState().Caption = variables[i + 1];
            }
            if (IsReservedMsiProperty(name)) continue;
            triple(name, treated(variables[i + 1], !IsDataVariable(name)));
        }
        const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::close(fd);
        if (!written) throw std::runtime_error("The property file " + propertyFile_ + " cannot be written");
    }

    // 5. The package edits. A package in the support folder is this run's own copy: it is
    // readable by its owner only.
    if (!SupportFolderPath.empty() && s.Package.size() > SupportFolderPath.size() &&
        rtl::SameText(s.Package.substr(0, SupportFolderPath.size()), SupportFolderPath)) {
        DWORD error = 0;
        const std::string host = win32::HostPathOf(s.Package.c_str(), &error);
        // Through a descriptor of the file itself: a link or a file with other names keeps its mode.
        const int fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) ::fchmod(fd, 0600);
        if (fd >= 0) ::close(fd);
    }
    TakeSecretMsiProperties();  // none left from an earlier edit
    ReportProgress("$IGNORE$", 50, 100, 0);
    bool editsFailed = false;
    if (!patch && !ApplyPendingMsiProperties(s.Package)) editsFailed = true;
    ReportProgress("$IGNORE$", 100, 100, 0);
    if (!editsFailed) {
        SetPackagePlatform(s.Package, GetTargetPlatform());
        MarkPackageNoElevation(s.Package);
    }
    if (editsFailed) {
        // The queued properties would be lost: the run stops before the installer is called.
        s.ErrorFlag = true;
        // A package that cannot even be read is named as such, not as a failed write.
        MSIHANDLE readable = 0;
        const bool opens = api.OpenDatabase && api.OpenDatabase(s.Package.c_str(), MSIDBOPEN_READONLY, &readable) == 0;
        if (opens && api.CloseHandle) api.CloseHandle(readable);
        s.ErrorText = opens ? "Unable to write the installer properties into the package " + s.Package
                            : "The installer package " + s.Package + " is damaged or cannot be read";
        return;
    }

    // 6. The installed state.
    const int32_t state = api.QueryProductState ? api.QueryProductState(s.ProductCode.c_str()) : -1;
    const bool installed = state == 5;

    // 7. A cancel before the call: nothing is installed, and the run says so.
    if (GetVar("QELT_thCancelled") == "TRUE" || sys::RunCancelStands()) {
        s.ErrorFlag = true;
        s.ErrorText = MsiSystemErrorText(ERROR_INSTALL_USEREXIT);
        return;
    }

    // 8, 9. The setup log header, then the installer's own log into the same file.
    const std::string log = SetupLogFile();
    if (!log.empty()) {
        ForceDirectories(ExtractFilePath(log));
        std::string block;
        const auto entry = [&](const std::string& text) { block += text + "\r\n" + "\r\n"; };
        entry("=== " + GetWizardCaption() + kApplyingChanges + ShortDateText() + " " + LongTimeText() + " ===");
        // A secret's value is masked in every line of the header, whatever name carries it.
        const std::vector<std::string> secrets = SecretValuesOf({s.Variables, s.PropertyLines});
        entry("*** Variables ***\r\n" + MaskedCommaText(s.Variables, secrets));
        entry("*** Properties ***\r\n" + MaskedCommaText(s.PropertyLines, secrets));
        entry("*** MSI Database ***\r\n" + s.Package);
        entry("*** GUID ***\r\n" + s.ProductCode);
        entry("*** Data Directory ***\r\n" + dataFolder);
        entry("*** Media Directory ***\r\n" + mediaFolder);
        entry("*** MSI Directory ***\r\n" + packageFolder);
        // One write under the log lock, converted through the ANSI code page like every line.
        WriteSetupLog(block);
        if (api.EnableLog) api.EnableLog(0x3FDF, log.c_str(), 3);
    }

    // 10. The message handler.
    if (api.SetInternalUI) api.SetInternalUI(0x102, nullptr);
    if (api.SetExternalUI)
        api.SetExternalUI(&MsiUIHandler, 0x7FDF, reinterpret_cast<LPVOID>(&MsiProgressCallback));

    // 11. A removal points the installed product's source list at this setup.
    if (removal) UpdateProductSourceLists(s.ProductCode, packageFolder, dataFolder, mediaFolder);

    // 12. The property string.
    TMsiStringInputs in;
    in.Road = patch ? TMsiRoad::Patch : removal ? TMsiRoad::Remove : s.Advertise ? TMsiRoad::Advertise : TMsiRoad::Install;
    in.Installed = installed;
    in.AdvertiseMarker = HasAdvertiseMarker(s.Advertise);
    in.AllUsers = Exactly("ALLUSERS", "TRUE");
    in.DisableRollback = Exactly("QELT_DISABLE_ROLLBACK", "TRUE");
    in.DisableRestartManager = Exactly("QELT_DISABLE_VISTA_RESTART_MANAGER", "TRUE");
    in.PackageQuoted = packageQuoted;
    in.DataQuoted = dataQuoted;
    in.DataFolder = dataFolder;
    in.PackageFolder = packageFolder;
    in.MediaFolder = mediaFolder;
    in.SourceFolder = sourceFolder;
    in.TargetDir = s.TargetDir;
    // The secrets the package edit left out go on the command line, which nothing writes down.
    const std::vector<std::pair<std::string, std::string>> secrets = TakeSecretMsiProperties();
    std::string properties = BuildMsiPropertyString(in);
    for (const auto& [name, value] : secrets) properties += name + "=" + QuoteMsiValue(value) + " ";

    // 13, 14. The call, with the pins around it.
    OnMainThread([] { ApplyPinsBefore(); });
    const bool nine = !sys::IsWindowsNT();
    UINT result = 0;
    bool callFailed = false;
    if (patch) {
        if (api.SourceListAddSource) {
            api.SourceListAddSource(s.ProductCode.c_str(), nullptr, 0, sourceFolder.c_str());
            const std::string user = GetCurrentUserName();
            api.SourceListAddSource(s.ProductCode.c_str(), user.c_str(), 0, sourceFolder.c_str());
        }
        result = api.ApplyPatch ? api.ApplyPatch(s.Package.c_str(), nullptr, 0, properties.c_str()) : 1627;
    } else if (removal && nine) {
        MSIHANDLE session = 0;
        if (api.OpenPackage) api.OpenPackage(s.Package.c_str(), &session);
        const auto set = [&](const char* name, const std::string& value) {
            if (api.SetProperty) api.SetProperty(session, name, value.c_str());
        };
        set("ALLUSERS", in.AllUsers ? "1" : "");
        set("REMOVE", "ALL");
        const auto quoted = [](const std::string& v, bool q) { return q ? QuoteMsiValue(v) : v; };
        set("SRCDIR", quoted(dataFolder, dataQuoted));
        set("SOURCELIST", quoted(dataFolder + ";" + packageFolder, packageQuoted || dataQuoted));
        set("MEDIAPACKAGEPATH", quoted(mediaFolder, dataQuoted));
        set("REBOOT", "R");
        for (const auto& [name, value] : secrets) set(name.c_str(), value);
        do {
            result = api.DoAction ? api.DoAction(session, "INSTALL") : 1627;
        } while (!WaitForInstallerMutex(result));
        if (result == 0 && api.GetMode &&
            (api.GetMode(session, MSIRUNMODE_REBOOTATEND) || api.GetMode(session, MSIRUNMODE_REBOOTNOW)))
            s.RebootFlag = true;
        if (api.CloseHandle) api.CloseHandle(session);
    } else {
        do {
            result = api.InstallProduct ? api.InstallProduct(s.Package.c_str(), properties.c_str()) : 1627;
        } while (!WaitForInstallerMutex(result));
    }
    if (removal && nine) {
        if (result != 0) {
            s.ErrorFlag = true;
            s.ErrorText = MsiSystemErrorText(result);
            callFailed = true;
        }
    } else if (result == 3010 || result == 1641) {
        s.RebootFlag = true;
    } else if (result != 0) {
        s.ErrorFlag = true;
        s.ErrorText = MsiSystemErrorText(result);
        callFailed = true;
    }
    if (!removal && !callFailed)
        OnMainThread([] { ApplyPinsAfter(); });
    else if (removal && callFailed)
        OnMainThread([] { ApplyPinsAgain(); });
}

std::vector<std::pair<std::string, std::string>> ReadMsiPropertyFile(const std::string& content) {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    for (size_t i = 0; i + 2 < lines.size() && lines[i + 2] == "$ex"; i += 3)
        out.emplace_back(NewlineTokenToCRLF(lines[i]), NewlineTokenToCRLF(lines[i + 1]));
    return out;
}

// The shortcut identities first, then the pins.
void ApplyPinsBefore() {
    ApplyShortcutIdentities();
    PinShortcuts(false, SavedPinList(), rtl::TStringList());
}

void ApplyPinsAfter() {
    ApplyShortcutIdentities();
    PinShortcuts(true, rtl::TStringList(), ShortcutPinList());
}

void ApplyPinsAgain() {
    ApplyShortcutIdentities();
    PinShortcuts(true, rtl::TStringList(), SavedPinList());
}

int32_t RunMsiInstall(bool isPatch, const std::string& package, const std::string& dialogPath,
                      const std::string& variables, const std::string& propertyLines, const std::string& productCode,
                      bool install, bool advertise, std::string& errorText, const std::string& targetDir) {
    char saved[1024] = {};
    GetCurrentDirectoryA(sizeof(saved), saved);
    if (!dialogPath.empty()) SetCurrentDirectoryA(ExtractFilePath(dialogPath).c_str());

    TMsiRunSettings& s = MsiRunSettings();
    s.OwnerWindow = CurrentDialogWindow;
    s.Package = package;
    s.Variables = variables;
    s.PropertyLines = propertyLines;
    s.ProductCode = productCode;
    s.Install = install || advertise;
    s.Advertise = advertise;
    s.IsPatch = isPatch;
    s.DataFolder = DataFolder;
    if (!s.DataFolder.empty() && s.DataFolder.back() != '\\') s.DataFolder += '\\';
    s.SourceFolder = PatchSourceFolder();
    s.TargetDir = targetDir;
    s.ErrorFlag = false;
    s.RebootFlag = false;
    s.ErrorText.clear();
    s.LastInstallerMessage.clear();
    {
        std::lock_guard lock(g_stateMutex);
        InstallerUiState() = TInstallerUiState();
    }
    SetVar("QELT_thFinished", "FALSE", "Windows Installer");
    SetVar("QELT_thCancelled", "FALSE", "Windows Installer");
    SetThreadProgress("", -1, 0, 0);

    RunWorkerWait(std::make_shared<TMSIThread>());

    if (saved[0]) SetCurrentDirectoryA(saved);
    errorText = s.ErrorText;
    if (GetVar("QELT_thCancelled") == "TRUE" && s.ErrorFlag) return 0;
    if (s.ErrorFlag) return -1;
    if (s.RebootFlag) return 2;
    return 1;
}

}  // namespace tarvex
