#include "script/ProgramBody.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>

#include "rtl/exceptions.h"
#include "install/Archive.h"
#include "install/NativeEngine.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "install/SupportFolders.h"
#include "machine/paths.h"
#include "script/CompiledScript.h"
#include "script/DialogPool.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/SavedState.h"
#include "script/ScriptServicesBridge.h"
#include "script/SignalCancel.h"
#include "script/StartupSystem.h"
#include "script/StubImage.h"
#include "script/VariableManager.h"
#include "script/ScriptValues.h"
#include "script/SplashPicture.h"
#include "script/StartupWindows.h"
#include "system/FileUtils.h"
#include "system/WidePaths.h"
#include "system/kscriptexec.h"
#include "system/uSystemRestore.h"
#include "system/kiis.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/message.h"
#include "win32/msgbox.h"
#include "win32/registry.h"
#include "win32/resource.h"
#include "win32/tempname.h"

namespace tarvex {

std::string IncludeTrailingSlash(const std::string& text) {
    if (text.empty() || text.back() == '\\') return text;
    return text + "\\";
}

namespace {

// The text on one line: every run of CR and LF becomes one space, and the ends are trimmed.
std::string OneLine(const std::string& text) {
    std::string line;
    bool gap = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            gap = !line.empty();
            continue;
        }
        if (gap) line += ' ';
        gap = false;
        line += c;
    }
    return line;
}

}  // namespace

std::string StatementLocationText(int32_t index) {
    const rtl::TStringList& sources = LoadedScript().SourceLocations;
    if (index < 0 || index >= sources.Count() || sources[index].find('*') == std::string::npos) return {};
    const std::string& location = sources[index];
    return "Source File: " + sys::StatementSourceFile(location) +
           ", Line Number: " + std::to_string(static_cast<int64_t>(sys::StatementSourceLine(location)) + 1);
}

void ReportEndingError(const std::string& text, const std::string& location) {
    const std::string line = OneLine(location.empty() ? text : location + ": " + text);
    WriteSetupLog("    <ERROR>");
    WriteSetupLog("      < " + line + " >");
    WriteSetupLog("    </ERROR>");
    std::fprintf(stderr, "tarvex: %s\n", line.c_str());
    std::fflush(stderr);
}

namespace {

const win32::DataResource kSplashResource("ANTIVB", RT_RCDATA, kSplashPng, kSplashPngSize);

// A start-up error that ends the run: reported, then shown unless the run is silent. The
// preparing window owns the box while it exists; without it the box has no owner.
void ErrorBox(const std::string& text) {
    ReportEndingError(text);
    if (SilentMode) return;
    const HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(StartupWindowHandle()));
    MessageBoxA(owner, text.c_str(), GetWizardCaption().c_str(), MB_ICONERROR);
}

// Start-up step 1; every failure is ignored.
void WriteCompatibilityValues(const std::string& exePath) {
    const uint32_t version = WindowsVersion();
    HKEY key = nullptr;
    if (version >= 601) {
        const std::string sub = "Applications\\" + ExtractFileName(exePath);
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            &key, nullptr) == 0) {
            const BYTE empty[1] = {0};
            RegSetValueExA(key, "IsHostApp", 0, REG_SZ, empty, 1);
            RegCloseKey(key);
        }
    } else if (version == 600) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER,
                            "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                            0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr) == 0) {
            const DWORD data = 32;
            RegSetValueExA(key, exePath.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
            RegCloseKey(key);
        }
    }
}

// Start-up step 3: the runtime message file appended to the archive library. The tail is
// copied to a fresh, exclusively created file in the temporary folder, so that no other process
// can put its own file in its place.
void LoadRuntimeMessageFile() {
    const std::string library = ExeFolder + "zet.lib";
    if (!FileExists(library)) return;
    std::string path;
    try {
        std::unique_ptr<rtl::TFileStream> out;
        path = CreateFreshFile(TempFolder, "lang", ".loc", out);
        const std::string host = ReadHostPathOf(library).string();
        const bool copied = SplitStubTail(host, *out, host, 0);
        out.reset();
        if (copied) LoadLanguageFile(path);
    } catch (const rtl::Exception&) {
        // Without a readable message file the English texts stay.
    }
    // The copy goes also when the library or its message file could not be read.
    if (!path.empty()) DeleteFileAt(path);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The statements start-up loads a dialog for: "Display Dialog" not disabled.
bool LoadsDialog(const TLoadedScript& script, int32_t i) {
    const bool disabled = i < script.DisabledFlags.Count() && script.DisabledFlags[i] == "C";
    return script.Commands[i] == "Display Dialog" && !disabled;
}

// The support folder with everything in it.
void DeleteSupportFolder() {
    if (!SupportFolderPath.empty() && DirectoryExists(SupportFolderPath)) {
        for (int i = 0; i < 3; ++i) DeleteFolderContents(SupportFolderPath, true);
        RemoveDir(SupportFolderPath);
    }
    if (!SupportFolderPath.empty() && !DirectoryExists(SupportFolderPath)) ForgetSupportFolder(SupportFolderPath);
}

// The support archive's progress, after each file: a signal that cancelled the run stops the
// extraction there, however many files the archive still holds.
int32_t StartupExtractProgress(const char*, int32_t, int32_t, int32_t, int32_t) {
    return SignalCancelRequested() ? 0 : 1;
}

// What follows the decompression message when the archive is sound but its files cannot be
// written (a full temporary folder); empty for a damaged archive, which the message says.
std::string ExtractionCause(const std::string& errorText) {
    if (errorText != ArchiveErrorText(ZET_ERROR_WRITE)) return {};
    std::string cause = ": the support files cannot be written to the temporary folder";
    ULARGE_INTEGER free{}, total{}, totalFree{};
    if (GetDiskFreeSpaceExA(TempFolder.c_str(), &free, &total, &totalFree) && free.QuadPart < 64 * 1024)
        cause += ": There is not enough space on the disk.";
    return cause;
}

}  // namespace

bool ExtractSplashPng(const std::string& path) {
    HRSRC resource = FindResourceA(nullptr, "ANTIVB", RT_RCDATA);
    if (!resource) return false;
    const void* data = LockResource(LoadResource(nullptr, resource));
    const DWORD size = SizeofResource(nullptr, resource);
    if (!data) return false;
    const std::filesystem::path host = HostPathOf(path);
    return !host.empty() &&
           machine::ReplaceFileContents(host.native(), std::string_view(static_cast<const char*>(data), size)) == 0;
}

std::string CommandLineTailOf(const std::string& raw) {
    // After the program's name as the splitter reads it, and the one separator after it.
    const size_t end = win32::FirstArgumentEnd(raw);
    return end + 1 > raw.size() ? std::string() : raw.substr(end + 1);
}

void ReadCommandLine(const std::string& raw, const std::vector<std::string>& args) {
    CommandLineTail = CommandLineTailOf(raw);
    bool g = false, m = false, l = false, p = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string lower = rtl::AnsiLowerCase(arg);
        if (lower == "/s" || lower == "-s" || lower == "/qn" || lower == "-qn") SilentMode = true;
        if (lower == "/update" || lower == "-update" || lower == "/updatesetup" || lower == "-updatesetup")
            UpdateSwitch = true;
        // A switch counts only at the start of its argument: "URL=http://h/p=1" is a variable.
        if (!g && StartsWith(lower, "/g=")) { g = true; GpoPathSwitch = lower.substr(3); }
        if (!m && StartsWith(lower, "/m=")) { m = true; SfxPathSwitch = lower.substr(3); }
        if (!l && (StartsWith(lower, "/l=") || StartsWith(lower, "-l="))) { l = true; SetupLogPath = lower.substr(3); }
        if (!p && (StartsWith(lower, "/p=") || StartsWith(lower, "-p="))) { p = true; DataFolderSwitch = lower.substr(3); }
        if (!arg.empty() && arg[0] != '/' && arg[0] != '-') {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                CommandLineVariables.Add(rtl::AnsiUpperCase(arg.substr(0, eq)));
                CommandLineVariables.Add(arg.substr(eq + 1));
            }
        }
    }
}

std::string CreateSupportFolder() {
    // What runs killed part-way left in their support folders goes first.
    RemoveLeftSupportFolders();
    for (uint32_t n = 1;; ++n) {
        const std::string candidate = TempFolder + "zet" + std::to_string(n);
        // Any entry of that name, a dangling link included, is passed over: the support folder
        // is always one this run made itself, so extraction never lands behind someone's link.
        if (PathEntryExists(candidate)) continue;
        SupportFolderPath = candidate + "\\";
        // The system call itself, so that the last error is the cause of a failure.
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            RecordSupportFolder(SupportFolderPath);
        } else {
            const DWORD error = GetLastError();
            if (PathEntryExists(candidate)) continue;  // taken meanwhile
            // Not made for another reason (no temporary folder, no right to write there): the
            // log says which, since every later step that needs the folder fails.
            char text[512] = {};
            const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, text, sizeof(text), nullptr);
            std::string cause(text, n);
            while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
            WriteSetupLog("        < " + candidate + " cannot be created: " + cause + " >");
        }
        return SupportFolderPath;
    }
}

void CacheSourcesCleanup(const std::string& packagePath) {
    try {
        std::string cacheSources;
        ExpandBuildConstants("#CACHESOURCES#", cacheSources);
        if (cacheSources.empty() || rtl::AnsiUpperCase(cacheSources) != "FALSE" || LoadedScript().BuildMode != 2) return;
        // Only a revision folder of the cache is emptied, never the cache root or a path.
        if (!IsBracedGuid(LoadedScript().RevisionCode)) return;
        const std::string root = ResolveEngineCache(IsSavedStateMissing(packagePath));
        if (root.empty()) return;  // never a folder relative to wherever the process runs
        RemoveCachedBlocks(root + LoadedScript().RevisionCode + "\\");
    } catch (const std::exception&) {
    }
}

void RemoveCachedBlocks(const std::string& revisionFolder) {
    for (const std::string& name : ListSubFolders(revisionFolder)) {
        if (rtl::SameText(name, "OFFLINE")) continue;
        const std::string folder = revisionFolder + name;
        for (int i = 0; i < 3; ++i) DeleteFolderContents(folder, true);
        RemoveDir(folder);
    }
}

void SaveRunState(const std::string& packagePath) {
    if (ApplyChangesRemovedProduct) return;
    const std::string root = ResolveEngineCache(IsSavedStateMissing(packagePath));
    if (root.empty()) return;
    const TLoadedScript& s = LoadedScript();
    const std::string revision = s.BuildMode == 3 ? InstalledRevisionCode() : s.RevisionCode;
    // The state goes into a revision folder of the cache, never the cache root or elsewhere.
    if (!IsBracedGuid(revision)) return;
    const std::string folder = root + revision + "\\";
    const bool on = IsTrueText(GetVar("QELT_COMPRESS_INSTALLER_CACHE"));
    // Only a folder takes the cache's attributes: a file in its way is left as it is.
    if (DirectoryExists(folder)) {
        SetAttributesHidden(folder);
        SetNtfsCompression(folder, on);
    }
    const std::string file = folder + ExtractFileNameNoExt(packagePath) + ".dat";
    if (HasSavedStateTriggers() && ForceDirectories(ExtractFilePath(file))) {
        // A folder this run has just made is hidden too.
        SetAttributesHidden(folder);
        SetNtfsCompression(ExtractFilePath(file), on);
        SaveSavedState(file, false, ApplyChangesCopiedSetup);
    }
}

void FreeScriptLists() {
    WriteSetupLog("  <Free>");
    StatementParamLists().clear();
    LoadedScript().Clear();
    WriteSetupLog("  </Free>");
}

void RemoveSupportFolder() {
    WriteSetupLog("  <CachedSupportDir>");
    DeleteSupportFolder();
    WriteSetupLog("  </CachedSupportDir>");
}

void RunScript(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
               const rtl::TStringList& disabledFlags, const std::string& packagePath,
               const TStatementCallback& callback, const TStatementParamLists& paramLists,
               const rtl::TStringList& mediaFolders) {
    try {
        ExecuteScript(commands, identifiers, disabledFlags, packagePath, callback, paramLists, mediaFolders);
    } catch (...) {
        DropUnflushedNativeLogs();
        CacheSourcesCleanup(packagePath);
        SaveRunState(packagePath);
        throw;
    }
    // Undo entries no Apply Changes kept go, with the copies of the files they would restore
    // (before the saved state, which must not find their folders).
    DropUnflushedNativeLogs();
    CacheSourcesCleanup(packagePath);
    SaveRunState(packagePath);
}

int32_t ProgramBody() {
    // The engine works in the ANSI code page throughout.
    SetFileApisToANSI();
    // A run changes the machine only: host folders (the setup's own among them) are read.
    win32::KeepHostFoldersUnwritten();
    InstallScriptServices();
    sys::LoadRestoreApi();
    // The per-user work folder of the system services, made once at start-up.
    sys::CreateUserWorkFolder();
    const std::string exePath = sys::ParamStrSafe(0);

    // 1. Compatibility values.
    WriteCompatibilityValues(exePath);

    // 2. Folders of the run.
    SupportFolderPath.clear();
    ExeFolder = ExtractFilePath(exePath);
    ExeBaseName = ExtractFileNameNoExt(exePath);
    TempFolder = IncludeTrailingSlash(TempPath());
    if (!DirectoryExists(TempFolder)) ForceDirectories(TempFolder);

    // 3. Runtime messages.
    LoadRuntimeMessageFile();

    // 4. Support archive.
    ResourceArchivePath = ExeFolder + ExeBaseName + ".res";

    // 5. Command line.
    const std::string raw = RawCommandLine();
    std::vector<std::string> args;
    for (int32_t i = 0; i <= ParamCount(); ++i) args.push_back(sys::ParamStrSafe(i));
    ReadCommandLine(raw, args);
    SetSetupLogFile(SetupLogPath);

    // 6. Support folder.
    WriteSetupLog("<Corvana>");
    WriteSetupLog("    <SupportDir>");
    CreateSupportFolder();
    WriteSetupLog("    </SupportDir>");

    // 7. Start-up windows, unless silent or an update.
    WriteSetupLog("  <SetupSplash>");
    if (!SilentMode && !UpdateSwitch) {
        const std::string bitmap = ExeFolder + "setup.bmp";
        CreateStartupWindows(FileExists(bitmap) ? bitmap : std::string());
    }

    TLoadedScript& script = LoadedScript();
    std::string scriptCopy;
    bool ranToEnd = false;
    try {
        // 8. The appended script.
        WriteSetupLog("    <StubSize>");
        // The system names a program by its whole path; a folder deeper than the host's path
        // limit leaves the setup without a name for its own file.
        if (exePath.empty())
            throw rtl::EFOpenError("Cannot find the setup's own file: its path is longer than the host's path limit (" +
                                   std::to_string(PATH_MAX - 1) + " bytes)");
        const std::string exeHost = ReadHostPathOf(exePath).string();
        const uint32_t imageEnd = GetImageEnd(exeHost);
        int64_t exeSize;
        {
            rtl::TFileStream exe(exeHost, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            exeSize = exe.Size();
        }
        if (exeSize <= static_cast<int64_t>(imageEnd)) {
            ErrorBox("For internal use only");
            FreeStartupWindows();
            return kExitNoScript;
        }
        WriteSetupLog("    </StubSize>");
        WriteSetupLog("    <StubData>");
        {
            // A fresh, exclusively created name: no other process can replace the copy.
            std::unique_ptr<rtl::TFileStream> out;
            scriptCopy = CreateFreshFile(TempFolder, "zet", ".tmp", out);
            try {
                SplitStubTail(exeHost, *out, exeHost, imageEnd);
                out->Flush();
            } catch (const rtl::EWriteError& e) {
                // No room in the temporary folder (a full disk): the run cannot unpack what it
                // needs there, as when the support archive cannot be extracted.
                out.reset();
                ErrorBox(RuntimeMessage(TMessageId::SetupResourceDecompressionFailure) +
                         ": the setup script cannot be written to the temporary folder: " + e.what());
                FreeStartupWindows();
                DeleteFileAt(scriptCopy);
                DeleteSupportFolder();
                return kExitExtractFailed;
            }
        }
        WriteSetupLog("    </StubData>");

        // 9. The script lists.
        WriteSetupLog("    <GlobalLists>");
        LoadCompiledScriptFile(HostPathOf(scriptCopy).string());
        scriptCopy.clear();
        // The engine cache, the undo logs, their backups and the registration are all named
        // after these codes, the uninstall entry after the title: a setup whose codes could name
        // another folder, or whose title would name every product's entry, changes nothing.
        CheckScriptCodes(script.ProductCode, script.RevisionCode, &script.ProductTitle);
        WriteSetupLog("    </GlobalLists>");

        // 10. Support archive.
        WriteSetupLog("    <ExtractArchive>");
        if (!FileExists(ResourceArchivePath)) {
            ErrorBox(RuntimeMessage(TMessageId::SetupResourceNotFound));
            FreeStartupWindows();
            return kExitNoSupportArchive;
        }
        std::string archiveError;
        if (!ExtractArchiveFiles(ResourceArchivePath, "", SupportFolderPath, true, true, archiveError, nullptr,
                                 &StartupExtractProgress)) {
            // A signal stopped the extraction at the file it had reached: the run ends as
            // cancelled, with nothing of the support folder left.
            if (SignalCancelRequested()) {
                ReportEndingError(CancelEndingText());
                FreeStartupWindows();
                DeleteSupportFolder();
                ProcessExitCode = kExitCancelled;
                return kExitCancelled;
            }
            // A full temporary folder is named after the message.
            ErrorBox(RuntimeMessage(TMessageId::SetupResourceDecompressionFailure) + ExtractionCause(archiveError));
            FreeStartupWindows();
            // What a damaged archive brought before it failed is no support of this run; the
            // log still ends at the open extraction tag.
            DeleteSupportFolder();
            return kExitExtractFailed;
        }
        WriteSetupLog("    </ExtractArchive>");
        StartupWindowsArchiveExtracted();

        // 11. Package and patch beside the executable.
        WriteSetupLog("    <ResourcePath>");
        for (const char* ext : {".msi", ".msp"}) {
            const std::string target = SupportFolderPath + ExeBaseName + ext;
            if (CopyFileReplacing(ExeFolder + ExeBaseName + ext, target)) SetAttributesNormal(target);
        }
        WriteSetupLog("    </ResourcePath>");

        // 12. Data folder.
        DataFolder = ExeFolder + "data\\";

        // 13. Dialogs.
        WriteSetupLog("    <Dialogs>");
        int32_t count = 0;
        for (int32_t i = 0; i < script.Commands.Count(); ++i)
            if (LoadsDialog(script, i)) ++count;
        StartupWindowsDialogsCounted(count);
        CreateDialogPool(SupportFolderPath);
        for (int32_t i = 0; i < script.Commands.Count(); ++i) {
            if (!LoadsDialog(script, i)) continue;
            const std::string id = i < script.Identifiers.Count() ? script.Identifiers[i] : std::string();
            LoadPoolDialog(std::to_string(i), GetDialogDefinitionPath(GetStatementParam(StatementParamLists(), id, 1)));
            StartupWindowsDialogLoaded();
        }
        WriteSetupLog("    </Dialogs>");

        // 14. Start-up windows go.
        FreeStartupWindows();
        WriteSetupLog("  </SetupSplash>");

        // 15. The run.
        WriteSetupLog("  <RunScript>");
        RunScript(script.Commands, script.Identifiers, script.DisabledFlags, SupportFolderPath + ExeBaseName + ".msi",
                  nullptr, StatementParamLists(), script.MediaFolders);
        WriteSetupLog("  </RunScript>");
        ranToEnd = true;
    } catch (const std::exception& e) {
        FreeStartupWindows();
        if (!scriptCopy.empty()) DeleteFileAt(scriptCopy);
        ErrorBox(RuntimeMessage(TMessageId::RuntimeErrorInInstall) + e.what());
        ProcessExitCode = kExitRuntimeError;
    }

    // 16. Free the lists; after a failure the clean-up goes straight to the support folder.
    if (ranToEnd) FreeScriptLists();

    // 17. Support folder; the web server support libraries written into it go first.
    sys::IisEngineEnd();
    RemoveSupportFolder();
    WriteSetupLog("</Corvana>");

    // 18. The exit code the run left.
    sys::FreeRestoreApi();
    return ProcessExitCode;
}

}  // namespace tarvex
