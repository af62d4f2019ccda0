// .NET assembly statements. "Install Assembly" is a payload statement: the native road hands
// it to the native engine, which copies the assemblies or installs them into the assembly
// cache; the installer road switches its package row on. The three tool statements run the
// framework's programs directly, newest framework first, with file-system redirection off
// and no result variable. "Remove Assemblies" removes the package's assemblies through the
// assembly cache utility the engine carries.
#include "statements/DotNetStatements.h"

#include <filesystem>
#include <vector>

#include "install/MsiProperties.h"
#include "install/NativeEngine.h"
#include "kgac/resources.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "script/ProgramBody.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "statements/RedirectionOff.h"
#include "statements/StatementRoads.h"
#include "system/ProcessLaunch.h"
#include "win32/cmdline.h"
#include "win32/files.h"
#include "win32/resource.h"

namespace tarvex {

namespace {

const win32::DataResource kGacProgram("KGAC", RT_RCDATA, kgac::ProgramBytes(), kgac::ProgramSize());
const win32::DataResource kGacConfig("KGACEX", RT_RCDATA, kgac::kConfig2, kgac::kConfig2Size);
const win32::DataResource kGacProgram4("KGACY", RT_RCDATA, kgac::ProgramBytes(), kgac::ProgramSize());
const win32::DataResource kGacConfig4("KGACEY", RT_RCDATA, kgac::kConfig4, kgac::kConfig4Size);
const win32::DataResource kGacMessages4("KGACEZ", RT_RCDATA, kgac::kMessages, kgac::kMessagesSize);

constexpr const char* kFrameworks[] = {"v4.0.30319", "v2.0.50727", "v1.1.4322"};

std::string WindowsFolder() {
    char buffer[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
    return IncludeTrailingSlash(std::string(buffer, n < sizeof buffer ? n : 0));
}

std::string Quoted(const std::string& text) { return win32::QuoteArgument(text, true); }

// The text before the first "|", and what follows it (empty when there is no "|").
std::pair<std::string, std::string> SplitBar(const std::string& text) {
    const size_t bar = text.find('|');
    if (bar == std::string::npos) return {text, std::string()};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

// A boolean part of a parameter: the default when absent.
bool BoolPart(const std::string& text, bool absent) { return text.empty() ? absent : IsTrueText(ExpandVars(text)); }

bool HasFolderPart(const std::string& path) { return path.find_first_of("\\/:") != std::string::npos; }

// The assembly's payload road is that of the other payload statements, with the source
// folder in parameter 3.
void InstallAssemblyStatement(TScriptRun& run) { SourcePayloadStatement(run, 3); }

void GenerateNativeImagesStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const auto [file, flag] = SplitBar(run.Param(1));
    const std::string path = ExpandVars(file);
    const bool generate = BoolPart(flag, true);
    RunFrameworkTool("ngen.exe", std::string(generate ? "install" : "uninstall") + " " + Quoted(path),
                     std::string(generate ? "" : "/delete") + " " + Quoted(path), ExtractFilePath(path));
}

void RunInstallerClassStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string path = ExpandVars(run.Param(1));
    const bool install = IsTrueText(PathParam(run, 2));
    const std::string parameters = std::string(install ? "" : "/u") + " " + Quoted(path);
    RunFrameworkTool("installutil.exe", parameters, parameters, ExtractFilePath(path));
}

void RegisterAssemblyStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const auto [assembly, flags] = SplitBar(run.Param(1));
    const auto [registerFlag, codeBaseFlag] = SplitBar(flags);
    std::string path = ExpandVars(assembly);
    if (!HasFolderPart(path)) path = ProbeAssemblyCache(path);
    const bool doRegister = BoolPart(registerFlag, true);
    const bool codeBase = BoolPart(codeBaseFlag, false);
    const std::string parameters = std::string(doRegister ? "/tlb" : "/tlb /unregister") +
                                   (codeBase ? " /codebase" : "") + " " + Quoted(path) + " /silent";
    RunFrameworkTool("regasm.exe", parameters, parameters, HasFolderPart(path) ? ExtractFilePath(path) : "");
}

void RemoveAssembliesStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string package = run.PackagePath();
    if (RemoveAssemblies(package, ExtractGacUtility4()) == 0) return;
    if (RemoveAssemblies(package, ExtractGacUtility()) == 0) return;
    RemoveAssemblies(package, WindowsFolder() + "Microsoft.NET\\Framework\\v1.1.4322\\gacutil.exe");
}

// Writes a data resource of the engine to a file of the support folder.
void WriteResource(const char* name, const std::string& path, bool program) {
    HRSRC resource = FindResourceA(nullptr, name, RT_RCDATA);
    if (!resource) throw rtl::EFCreateError("Cannot create file \"" + path + "\". The resource is missing");
    const void* data = LockResource(LoadResource(nullptr, resource));
    const DWORD size = SizeofResource(nullptr, resource);
    const std::filesystem::path host = HostPathOf(path);
    {
        rtl::TFileStream out(host.string(), rtl::fmCreate);
        if (size > 0 && out.Write(data, size) != static_cast<int64_t>(size))
            throw rtl::EWriteError("Cannot write file \"" + path + "\"");
    }
    if (program) {
        // A program file runs on the machine as any program does: the host needs it executable.
        std::error_code ec;
        std::filesystem::permissions(host,
                                     std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add, ec);
    }
}

std::string SupportFolder() { return IncludeTrailingSlash(GetVar("SUPPORTDIR")); }

// The text of a record field.
std::string FieldText(const TMsiApi& api, MSIHANDLE record, UINT field) {
    DWORD size = 0;
    char none[1] = {};
    if (api.RecordGetString(record, field, none, &size) != ERROR_MORE_DATA && size == 0) return {};
    std::string text(size + 1, '\0');
    DWORD room = size + 1;
    if (api.RecordGetString(record, field, text.data(), &room) != 0) return {};
    text.resize(room);
    return text;
}

// The assembly-name rows of one component: the value of each name that counts.
struct TAssemblyName {
    std::vector<std::string> names, versions;
    std::string culture, token;
};

// A value that would change the display name it is put into: a quote ends the command
// line's argument, a comma or an equals sign adds an attribute.
bool SafePart(const std::string& value) { return value.find_first_of("\",=") == std::string::npos; }

}  // namespace

void RunFrameworkTool(const std::string& tool, const std::string& parameters, const std::string& parametersV11,
                      const std::string& folder) {
    for (int32_t i = 0; i < 3; ++i) {
        const std::string program = WindowsFolder() + "Microsoft.NET\\Framework\\" + kFrameworks[i] + "\\" + tool;
        const int32_t result =
            sys::ShellExecuteAndWait(program, i == 2 ? parametersV11 : parameters, folder, true, false);
        if (result == 0) return;
    }
}

std::string ProbeAssemblyCache(const std::string& displayName) {
    const std::string name = displayName.substr(0, displayName.find(','));
    std::string token, version;
    const size_t t = displayName.find("PublicKeyToken=");
    if (t != std::string::npos) token = displayName.substr(t + 15);
    const size_t v = displayName.find("Version=");
    if (v != std::string::npos) {
        const size_t end = displayName.find(',', v + 8);
        version = displayName.substr(v + 8, end == std::string::npos ? std::string::npos : end - v - 8);
    }
    for (const char* cache : {"GAC_MSIL", "GAC_32", "GAC_64", "GAC"}) {
        const std::string candidate = WindowsFolder() + "assembly\\" + cache + "\\" + name + "\\" + version + "__" +
                                      token + "\\" + name + ".dll";
        if (FileExists(candidate)) return candidate;
    }
    return displayName;
}

std::string ExtractGacUtility() {
    const std::string folder = SupportFolder();
    WriteResource("KGAC", folder + "kgac.exe", true);
    WriteResource("KGACEX", folder + "kgac.exe.config", false);
    return folder + "kgac.exe";
}

std::string ExtractGacUtility4() {
    const std::string folder = SupportFolder();
    WriteResource("KGACY", folder + "kgacy.exe", true);
    WriteResource("KGACEY", folder + "kgacy.exe.config", false);
    WriteResource("KGACEZ", folder + "gacutlrc.dll", false);
    return folder + "kgacy.exe";
}

int32_t RemoveAssemblies(const std::string& packageFile, const std::string& utility) {
    const TMsiApi api = MsiApi();
    if (!api.OpenDatabase || !api.OpenView || !api.ViewExecute || !api.ViewFetch || !api.CreateRecord ||
        !api.RecordSetString || !api.RecordGetString || !api.CloseHandle)
        return 0;
    MSIHANDLE database = 0;
    if (api.OpenDatabase(packageFile.c_str(), MSIDBOPEN_READONLY, &database) != 0) return 0;
    const auto close = [&api](MSIHANDLE h) {
        if (h) api.CloseHandle(h);
    };
    std::vector<std::string> components;
    MSIHANDLE view = 0;
    if (api.OpenView(database, "SELECT * FROM  `MsiAssembly`", &view) == 0 && api.ViewExecute(view, 0) == 0) {
        MSIHANDLE record = 0;
        while (api.ViewFetch(view, &record) == 0) {
            components.push_back(FieldText(api, record, 1));
            close(record);
        }
    }
    close(view);
    std::vector<TAssemblyName> assemblies;
    size_t names = 0, versions = 0;
    for (const std::string& component : components) {
        TAssemblyName a;
        MSIHANDLE query = 0;
        // The component key is a field of the query's record, never part of its text.
        if (api.OpenView(database, "SELECT `Name`, `Value` FROM `MsiAssemblyName` WHERE `Component_` = ?", &query) ==
            0) {
            MSIHANDLE parameters = api.CreateRecord(1);
            api.RecordSetString(parameters, 1, component.c_str());
            if (api.ViewExecute(query, parameters) == 0) {
                MSIHANDLE record = 0;
                while (api.ViewFetch(query, &record) == 0) {
                    const std::string name = FieldText(api, record, 1);
                    const std::string value = FieldText(api, record, 2);
                    if (rtl::SameText(name, "Name")) a.names.push_back(value);
                    else if (rtl::SameText(name, "Version")) a.versions.push_back(value);
                    else if (rtl::SameText(name, "Culture")) a.culture = value;
                    else if (rtl::SameText(name, "PublicKeyToken")) a.token = value;
                    close(record);
                }
            }
            close(parameters);
        }
        close(query);
        names += a.names.size();
        versions += a.versions.size();
        assemblies.push_back(std::move(a));
    }
    close(database);
    int32_t result = 0;
    if (names == 0 || names != versions) return result;
    const std::string folder = ExtractFilePath(utility);
    for (const TAssemblyName& a : assemblies) {
        // The name and version pair up as the package lists them; culture and token narrow the
        // name to this publisher's assembly.
        for (size_t i = 0; i < a.names.size() && i < a.versions.size(); ++i) {
            if (!SafePart(a.names[i]) || !SafePart(a.versions[i]) || !SafePart(a.culture) || !SafePart(a.token))
                continue;
            std::string display = a.names[i] + ",Version=" + a.versions[i];
            if (!a.culture.empty()) display += ",Culture=" + a.culture;
            if (!a.token.empty()) display += ",PublicKeyToken=" + a.token;
            result = sys::ShellExecuteAndWait(utility, "/u " + Quoted(display), folder, true, false);
        }
    }
    return result;
}

std::span<const TCommandEntry> DotNetStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Install Assembly", InstallAssemblyStatement},
        {"Generate Native Images", GenerateNativeImagesStatement},
        {"Run .NET Installer Class", RunInstallerClassStatement},
        {"Register Assembly", RegisterAssemblyStatement},
        {"Remove Assemblies", RemoveAssembliesStatement},
    };
    return rows;
}

}  // namespace tarvex
