// The web server statements. Each copies the script variable IISHOST into the host text of
// the web server operations first, so that a script addresses another machine by changing
// IISHOST. The statements that change the server swallow any failure of their work and go on;
// the queries answer an empty text, 0 or "!ERROR!".
#include "statements/IisStatements.h"

#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "statements/RedirectionOff.h"
#include "statements/StatementRoads.h"
#include "system/FileUtils.h"
#include "system/IisAdmin.h"
#include "system/ProcessLaunch.h"
#include "win32/cmdline.h"
#include "win32/files.h"

namespace tarvex {

namespace {

std::string Origin(const TScriptRun& run) { return run.Command() + " Action"; }

// "$NAME$" names NAME; any other text is itself the name.
std::string ResultName(const std::string& spec) {
    const std::string name = StripVarDelimiters(spec);
    return name.empty() ? spec : name;
}

void DefineResult(const TScriptRun& run, const std::string& spec, const std::string& value) {
    // What the server answered is data, never expanded.
    DefineDataVar(rtl::AnsiUpperCase(ResultName(spec)), value, Origin(run));
}

std::string TranslatedPathParam(const TScriptRun& run, int32_t n, int32_t line) {
    return CollapsePath(TranslatedParam(run, n, line));
}

bool BoolParam(const TScriptRun& run, int32_t n) { return IsTrueText(PathParam(run, n)); }
int32_t NumberParam(const TScriptRun& run, int32_t n) { return ScriptStrToInt(PathParam(run, n)); }

// The text before the first "|" and the text after it (empty when there is no bar).
std::pair<std::string, std::string> SplitAtBar(const std::string& text) {
    const size_t bar = text.find('|');
    if (bar == std::string::npos) return {text, std::string()};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

// Runs the work of a statement that changes the server: a failure ends the work, not the run.
template <class F>
void Swallowed(F&& work) {
    try {
        work();
    } catch (...) {
    }
}

// Parameter 3 of the property statements: the site number and the extended flag.
struct TSiteAndFlag {
    int32_t site = 0;
    bool extended = false;
};
TSiteAndFlag SiteAndFlag(const TScriptRun& run) {
    const auto [number, flag] = SplitAtBar(run.Param(3));
    return {ScriptStrToInt(NormalizePath(number)), IsTrueText(flag.empty() ? "FALSE" : flag)};
}

std::string FrameworkFolderName(const std::string& code) {
    if (code == "1") return "v1.1.4322";
    if (code == "2") return "v2.0.50727";
    if (code == "3") return "v4.0.30319";
    return code;
}

void GetIisSiteListStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    DefineResult(run, run.Param(1), sys::IisGetSiteList());
}

void GetIisSiteIndexStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    const std::string comment = TranslatedPathParam(run, 1, 1);
    DefineResult(run, run.Param(2), std::to_string(sys::IisGetSiteIndex(comment)));
}

void GetIisPropertyStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    TRedirectionOff redirection;
    std::string value = "!ERROR!";
    try {
        const bool siteLevel = IsTrueText(NormalizePath(run.Param(1)));
        const TSiteAndFlag target = SiteAndFlag(run);
        const std::string folder = PathParam(run, 4);
        const std::string property = PathParam(run, 5);
        if (!sys::IisGetProperty(target.site, siteLevel, folder, property, value, target.extended)) value = "!ERROR!";
    } catch (const rtl::EConvertError&) {
        value = "!ERROR!";
    }
    DefineResult(run, run.Param(6), value);
}

void SetIisPropertyStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    TRedirectionOff redirection;
    Swallowed([&] {
        const bool siteLevel = IsTrueText(NormalizePath(run.Param(1)));
        const TSiteAndFlag target = SiteAndFlag(run);
        sys::IisSetProperty(target.site, siteLevel, PathParam(run, 4), PathParam(run, 5), PathParam(run, 6),
                            target.extended);
    });
}

void CreateIisSiteStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    Swallowed([&] {
        sys::TIisSiteSettings s;
        s.comment = TranslatedPathParam(run, 1, 1);
        s.siteNumber = PathParam(run, 2);
        s.ipAddress = PathParam(run, 3);
        s.hostHeader = PathParam(run, 4);
        s.port = PathParam(run, 5);
        s.securePort = PathParam(run, 6);
        s.connectionTimeout = std::to_string(NumberParam(run, 7));
        s.keepAlive = BoolParam(run, 8);
        s.logging = BoolParam(run, 9);
        s.enableAsp = BoolParam(run, 10);
        s.enableExe = BoolParam(run, 11);
        s.unlimitedConnections = BoolParam(run, 12);
        s.further = BoolParam(run, 13);
        s.maxConnections = NumberParam(run, 14);
        s.serverSize = NumberParam(run, 15);
        sys::IisCreateSite(s);
    });
}

void CreateVirtualFolderStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    TRedirectionOff redirection;
    Swallowed([&] {
        sys::TIisFolderSettings s;
        s.folder = TranslatedPathParam(run, 1, 1);
        s.physicalPath = PathParam(run, 2);
        s.accessSource = BoolParam(run, 3);
        s.accessRead = BoolParam(run, 4);
        s.accessWrite = BoolParam(run, 5);
        s.directoryBrowsing = BoolParam(run, 6);
        s.logVisits = BoolParam(run, 7);
        s.contentIndexed = BoolParam(run, 8);
        const auto [isolation, pool] = SplitAtBar(PathParam(run, 9));
        s.isolation = ScriptStrToInt(isolation);
        s.appPool = pool;
        const auto [execute, version] = SplitAtBar(PathParam(run, 10));
        s.execute = ScriptStrToInt(execute);
        const std::string versionCode = version.empty() ? "0" : version;
        s.enableDefaultDoc = BoolParam(run, 11);
        s.defaultDocs = TranslatedPathParam(run, 12, 2);
        s.footer = TranslatedPathParam(run, 13, 3);
        s.anonymous = BoolParam(run, 14);
        s.ntlm = BoolParam(run, 15);
        s.basic = BoolParam(run, 16);
        s.mimeMap = PathParam(run, 17);
        s.site = NumberParam(run, 18);
        if (!sys::IisCreateSiteFolder(s) || versionCode == "0") return;

        // ASP.NET registration of the folder with the framework version's own tool.
        char windows[MAX_PATH + 1] = {};
        GetWindowsDirectoryA(windows, sizeof windows);
        const std::string folder = sys::IncludeBackslash(windows) + "Microsoft.NET\\Framework\\" +
                                   FrameworkFolderName(versionCode) + "\\";
        const std::string path = "w3svc/" + std::to_string(s.site) + "/" + (s.folder.empty() ? "Root" : "Root/" + s.folder);
        sys::ShellExecuteAndWait(folder + "aspnet_regiis.exe", "-s " + win32::QuoteArgument(path, true), folder, true, false);
    });
}

void DeleteIisSiteStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    Swallowed([&] { sys::IisDeleteSite(NumberParam(run, 1)); });
}

void DeleteVirtualFolderStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    TRedirectionOff redirection;
    Swallowed([&] { sys::IisDeleteSiteFolder(NumberParam(run, 1), PathParam(run, 2)); });
}

void ControlIisSiteStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    Swallowed([&] { sys::IisControlSite(NumberParam(run, 1), ScriptStrToInt(run.Param(2))); });
}

void IisAnonymousUserStatement(TScriptRun& run) {
    sys::SetIisHost(GetVar("IISHOST"));
    const std::string name = run.Param(1);
    if (name.empty()) return;
    SetResultVariable(name, run.Command(), sys::IisGetAnonUser());
}

}  // namespace

std::span<const TCommandEntry> IisStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Get IIS Site List", GetIisSiteListStatement},
        {"Get IIS Site Index", GetIisSiteIndexStatement},
        {"Get IIS Property", GetIisPropertyStatement},
        {"Set IIS Property", SetIisPropertyStatement},
        {"Create IIS Site", CreateIisSiteStatement},
        {"Create Virtual Folder", CreateVirtualFolderStatement},
        {"Delete IIS Site", DeleteIisSiteStatement},
        {"Delete Virtual Folder", DeleteVirtualFolderStatement},
        {"Control IIS Site", ControlIisSiteStatement},
        {"IIS Anonymous User", IisAnonymousUserStatement},
    };
    return rows;
}

}  // namespace tarvex
