// The registry, file, folder, shortcut and file-type statements on the native road: each
// fills the prepared native fields where its action has any and hands the statement to the
// native engine. A native run that fails ends the script run as an error does.
#include "install/NativeEngine.h"
#include "rtl/exceptions.h"
#include "script/CommandTable.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"

namespace tarvex {

namespace {

// A translatable parameter: translated when a language is in force, then expanded.
std::string Translated(const TScriptRun& run, int32_t n, int32_t line) {
    const std::string text = run.Param(n);
    if (LanguageInForce()) return ExpandVars(LocalizeScriptText(text, run.Identifier(), line));
    return ExpandVars(text);
}

void NativeRoad(TScriptRun& run) {
    if (RunNativeAction(run)) return;
    ProcessExitCode = kExitScriptRuntimeError;
    run.EndRun();
}

// The statements whose installer road is not built yet do nothing off the native road.
void NativeOnly(TScriptRun& run) {
    if (IsNativeEngine()) NativeRoad(run);
}

void CreateFileTypeStatement(TScriptRun& run) {
    if (!IsNativeEngine()) return;
    rtl::TStringList& fields = PreparedNativeFields();
    fields.Clear();
    fields.Add(NormalizePath(Translated(run, 1, 1)));
    fields.Add(NormalizePath(ExpandVars(run.Param(2))));
    fields.Add(NormalizePath(Translated(run, 3, 2)));
    fields.Add(NormalizePath(ExpandVars(run.Param(4))));
    fields.Add(NormalizePath(ExpandVars(run.Param(5))));
    NativeRoad(run);
}

std::string AfterBar(const std::string& text) {
    const size_t bar = text.find('|');
    return bar == std::string::npos ? std::string() : text.substr(bar + 1);
}

void CreateShortcutStatement(TScriptRun& run) {
    rtl::TStringList& fields = PreparedNativeFields();
    fields.Clear();
    const std::string name = Translated(run, 2, 1);
    const std::string description = Translated(run, 4, 2);
    const std::string identity = AfterBar(run.Param(8));
    const std::string pins = AfterBar(run.Param(9));
    const std::string file = NormalizePath(ExpandVars(run.Param(3) + "\\" + run.Param(2) + ".lnk"));
    if (!identity.empty() && WindowsVersion() >= 601) {
        ShortcutIdentityList().Add(file);
        ShortcutIdentityList().Add(identity);
    }
    if (!pins.empty()) ShortcutPinList().Add(file + "|" + pins + "|" + NormalizePath(run.Param(1)));
    if (!IsNativeEngine()) return;
    fields.Add(name);
    fields.Add(description);
    for (int32_t n : {3, 1, 5, 6}) fields.Add(NormalizePath(run.Param(n)));
    NativeRoad(run);
}

void InstallFilesStatement(TScriptRun& run) {
    const std::string header = GetCommandHeader(run.Index());
    if (header.empty()) throw rtl::Exception("Unable to obtain command headers. Please rebuild your project.");
    if (!IsNativeEngine()) return;
    PreparedNativeFields().Clear();
    PreparedNativeFields().Add(header);
    NativeRoad(run);
}

}  // namespace

std::span<const TCommandEntry> NativeStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Write Registry", NativeOnly},
        {"Create File Type", CreateFileTypeStatement},
        {"Create Folder", NativeOnly},
        {"Create Shortcut", CreateShortcutStatement},
        {"Advertised Shortcut", CreateShortcutStatement},
        {"Copy/Move Local Files", NativeOnly},
        {"Delete Files", NativeOnly},
        {"Install Files", InstallFilesStatement},
    };
    return rows;
}

}  // namespace tarvex
