// Native actions that install and control services and register ODBC drivers and data
// sources, and the undo of services and data sources.
#include "NativeAction.h"
#include "install/SetupLog.h"
#include "script/ScriptValues.h"
#include "system/FileUtils.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/odbc.h"
#include "win32/services.h"
#include "win32/sleep.h"

namespace tarvex {

namespace {

// Installs, starts, stops and deletes Windows services and registers ODBC drivers and data sources
// during a setup run. An action takes its parameters from the numbered fields of the run and makes
// its service and data source calls inside Step, whose lambda returns success or fills in an error
// code. After a step the abort flag is looked at first: false from an action stops the run, while
// a step that was merely passed over still ends in true. The two installing actions copy their
// payload files first, and the outcome of one particular copy decides whether anything is
// registered.
constexpr const char* kOdbcInst = "SOFTWARE\\ODBC\\ODBCINST.INI\\";
constexpr DWORD kGenFailure = 31;
// A pending start or stop is waited for at most this many one-second sleeps; then the
// action goes on as if it had settled (the state stays what the service reports).
constexpr int32_t kPendingWaitLimit = 120;

// The part after the last slash or backslash; a path without either is returned whole, and one
// that ends in a separator gives an empty name.
std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Scans from left to right and never looks again at text it has inserted, so a replacement that
// contains the search text cannot loop. An empty search text matches nothing and returns the input
// unchanged.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to, bool ignoreCase) {
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        const bool match = text.size() - i >= from.size() &&
                           (ignoreCase ? rtl::SameText(text.substr(i, from.size()), from)
                                       : text.compare(i, from.size(), from) == 0);
        if (match && !from.empty()) {
            result += to;
            i += from.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

// Service manager and service handles, closed however the action ends.
struct TScHandle {
    // Pass this by reference: a copy would close the same handle a second time.
    SC_HANDLE h = nullptr;
    ~TScHandle() {
        if (h) CloseServiceHandle(h);
    }
};

// Returns false in every case, so that "call || LastErrorCode(code)" yields the step's result and
// fills in the code at once. It must directly follow the failed call, before another one replaces
// the last error. Zero is turned into a general failure because ProcessError takes code 0 to mean
// that nothing went wrong.
bool LastErrorCode(DWORD& code) {
    code = GetLastError();
    if (code == 0) code = kGenFailure;
    return false;
}

// Opens the manager and, when it opened, the service, each in a step with retry.
bool OpenService(TActionRun& a, const std::string& name, const std::string& errorText, TScHandle& manager,
                 TScHandle& service) {
    a.Step(
        [&](DWORD& code) {
            manager.h = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            return manager.h != nullptr || LastErrorCode(code);
        },
        errorText, "", false);
    // A step that was passed over leaves the handle null without setting abort, so both are
    // tested. The caller gets false either way and tells the two apart by a.abort.
    if (a.abort || !manager.h) return false;
    a.Step(
        [&](DWORD& code) {
            service.h = OpenServiceA(manager.h, name.c_str(), SERVICE_ALL_ACCESS);
            return service.h != nullptr || LastErrorCode(code);
        },
        errorText, "", false);
    return !a.abort && service.h;
}

// Returns as soon as the state is anything but the pending one, the query fails or the pause
// returns false. The caller is not told which, nor whether the limit was reached; only the log
// shows that.
void WaitWhile(SC_HANDLE service, DWORD pending) {
    for (int32_t n = 0; n < kPendingWaitLimit; ++n) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status) || status.dwCurrentState != pending) return;
        if (!sys::PauseUnlessCancelled(1000)) return;
    }
    WriteSetupLog("          < still pending >");
}

}  // namespace

// Builds the dependency list CreateServiceA expects: names that each end in a null, with one more
// null closing the list. Services come first, then groups with a leading plus. "[$NULL$]" and
// "[~]" both separate names, so "+Net[$NULL$]Tcpip" becomes "+Net[~]Tcpip" and then "Tcpip", null,
// "+Net", null, null.
std::string FormatServiceDependencies(const std::string& text) {
    const std::string marked = ReplaceAll(text, "$NULL$", "~", false);
    std::vector<std::string> services, groups;
    const auto take = [&](const std::string& name) {
        // An empty piece names nothing: it must not end the list early.
        if (name.empty()) return;
        // The first plus marks a group wherever it stands in the piece; it is taken out here and
        // put in front when the list is built.
        const size_t plus = name.find('+');
        if (plus == std::string::npos) services.push_back(name);
        else groups.push_back(name.substr(0, plus) + name.substr(plus + 1));
    };
    size_t start = 0;
    for (;;) {
        const size_t at = marked.find("[~]", start);
        if (at == std::string::npos) {
            take(marked.substr(start));
            break;
        }
        take(marked.substr(start, at - start));
        start = at + 3;
    }
    if (services.empty() && groups.empty()) return std::string(2, '\0');
    std::string result;
    for (const std::string& s : services) result += s + '\0';
    for (const std::string& g : groups) result += "+" + g + '\0';
    return result + '\0';
}

// Fills two parallel lists, one value for each name. The first line with a given name wins,
// whatever the case of later ones, and a line without "=" gets an empty value:
// "A=1$NEWLINE$a=2$NEWLINE$B" gives A with "1" and B with "".
void ParseDriverAttributes(const std::string& text, std::vector<std::string>& names,
                           std::vector<std::string>& values) {
    names.clear();
    values.clear();
    const std::string lines = ReplaceAll(text, "$NEWLINE$", "\r\n", true);
    size_t start = 0;
    // Start may equal the size when the text ends in a line break; that last empty line is dropped
    // below. After the final line start is size + 2, which ends the loop.
    while (start <= lines.size()) {
        size_t end = lines.find("\r\n", start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        start = end + 2;
        const size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        // A line without a name would write the key's default value: it is left out.
        if (name.empty()) continue;
        bool seen = false;
        for (const std::string& n : names) seen = seen || rtl::SameText(n, name);
        if (seen) continue;
        names.push_back(name);
        values.push_back(eq == std::string::npos ? std::string() : line.substr(eq + 1));
    }
}

// The library is loaded at run time, so a machine without it gets a failed call here instead of a
// program that cannot start. No length is passed on: the attributes must already carry their own
// double null at the end.
bool ConfigureODBCDataSource(HWND owner, WORD request, const std::string& driver, const std::string& attributes) {
    HMODULE library = LoadLibraryA("odbccp32.dll");
    if (!library) return false;
    using TConfig = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR);
    const auto config = reinterpret_cast<TConfig>(GetProcAddress(library, "SQLConfigDataSource"));
    const bool ok = config && config(owner, request, driver.c_str(), attributes.c_str());
    // FreeLibrary may change the last error, so it is kept across the call and put back for the
    // caller, where LastErrorCode reads it.
    const DWORD error = GetLastError();
    FreeLibrary(library);
    SetLastError(error);
    return ok;
}

// Makes the call directly, without a step: a failure reaches no error policy here and is left to
// the caller. The system flag must match the way the source was created, as user and system
// sources are removed by different requests.
bool RemoveOdbcDataSource(const std::string& name, const std::string& driver, bool system) {
    std::string attributes = "DSN=" + name;
    attributes.append(2, '\0');
    return ConfigureODBCDataSource(nullptr, system ? ODBC_REMOVE_SYS_DSN : ODBC_REMOVE_DSN, driver, attributes);
}

// True means the service is deleted or was gone before; false means the run was aborted or a
// failed step was passed over. The service is not stopped here: Windows marks a running one for
// deletion and removes it once it has stopped and its handles are closed.
bool UndoService(TActionRun& a, const std::string& name) {
    TScHandle manager, service;
    a.Step(
        [&](DWORD& code) {
            manager.h = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            return manager.h != nullptr || LastErrorCode(code);
        },
        name, "", false);
    if (a.abort || !manager.h) return false;
    // A service that is not there any more leaves nothing to undo: the undo carried out once
    // already (by a run that was killed before it could record it), or the service removed by
    // hand. Its deletion is then done, not a failure that would keep the product installed.
    bool gone = false;
    // Has to run straight after the failed call, ahead of LastErrorCode, while the last error is
    // still that call's. Its true makes the step succeed, so a missing service does not reach the
    // error policy.
    const auto goneAlready = [&] {
        gone = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        return gone;
    };
    a.Step(
        [&](DWORD& code) {
            service.h = OpenServiceA(manager.h, name.c_str(), SERVICE_ALL_ACCESS);
            return service.h != nullptr || goneAlready() || LastErrorCode(code);
        },
        name, "", false);
    // Tested before the handle, which is null in this case too and would otherwise be taken for a
    // failure.
    if (gone) {
        WriteSetupLog("        < " + name + " is gone already >");
        return true;
    }
    if (a.abort || !service.h) return false;
    const bool deleted = a.Step(
        [&](DWORD& code) { return DeleteService(service.h) || goneAlready() || LastErrorCode(code); }, name, "",
        false);
    if (deleted) WriteSetupLog("        < " + name + " >");
    return deleted;
}

bool InstallServiceAction(TActionRun& a) {
    TRegistryViewScope view(true);
    TRedirectionScope redirection(true);
    a.t.payloadCopy = true;
    const std::string& name = a.Field(2);
    const std::string& display = a.Field(3);
    const std::string& description = a.Field(4);
    const std::string folder = sys::IncludeBackslash(a.Field(7));
    const std::string& account = a.Field(12);
    const std::string& password = a.Field(13);
    const std::string& arguments = a.Field(14);
    std::vector<TFileTablePair> pairs;
    if (!ReadActionFileBlock(a, pairs)) return !a.abort;
    bool lastCopied = false;
    std::string lastSource;
    // Each copy overwrites lastCopied and lastSource, so the last pair alone names the service's
    // program and decides whether the service is created. Without pairs, or when that last file
    // was not copied, the action ends as done and creates nothing.
    for (const TFileTablePair& pair : pairs) {
        std::string target;
        if (!PayloadCopy(a, pair.source, folder, true, lastCopied, target)) return false;
        lastSource = pair.source;
    }
    if (!lastCopied) return true;
    const std::string text = name + ", " + display + ", " + description;
    if (!a.t.ReportProgress(text, 0)) return false;
    const std::string dependencies = FormatServiceDependencies(a.Field(6));
    DWORD type = a.Field(8) == "0" ? SERVICE_WIN32_OWN_PROCESS : SERVICE_WIN32_SHARE_PROCESS;
    if (IsTrueText(a.Field(9))) type |= SERVICE_INTERACTIVE_PROCESS;
    // The field counts from 0 while the service manager's start types used here begin at 2: "0"
    // gives automatic, "1" manual, and any other text disabled.
    const DWORD start = a.Field(10) == "0" ? 2 : a.Field(10) == "1" ? 3 : 4;
    const DWORD errorControl = a.Field(11) == "0" ? 0 : a.Field(11) == "1" ? 1 : 2;
    // The arguments are added after the quoting, so they stay outside the program's quotes and a
    // blank in the folder does not split the path.
    std::string path = win32::QuoteArgument(folder + NameOf(lastSource), true);
    if (!arguments.empty()) path += " " + arguments;
    bool created = false;
    {
        // The block closes both handles before the description is written; the service, declared
        // last, is closed before its manager.
        TScHandle manager, service;
        a.Step(
            [&](DWORD& code) {
                manager.h = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
                return manager.h != nullptr || LastErrorCode(code);
            },
            text, "", false);
        if (!a.abort && manager.h) {
            created = a.Step(
                [&](DWORD& code) {
                    service.h = CreateServiceA(manager.h, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, type,
                                               start, errorControl, path.c_str(), nullptr, nullptr,
                                               dependencies.c_str(), account.empty() ? nullptr : account.c_str(),
                                               password.empty() ? nullptr : password.c_str());
                    return service.h != nullptr || LastErrorCode(code);
                },
                text, "", false);
        }
    }
    if (a.abort) return false;
    if (!created) return true;
    // CreateServiceA has no parameter for the description, so it goes straight into the service's
    // registry key, which exists only once the service was created.
    if (!description.empty() &&
        !a.t.WriteRegistryString(2, "SYSTEM\\CurrentControlSet\\Services\\" + name, "Description", description, false))
        return false;
    LogNativeAction("Create Service", name);
    WriteSetupLog("        < " + text + " >");
    return true;
}

bool ControlServiceAction(TActionRun& a) {
    const std::string& name = a.Field(1);
    const std::string& argument = a.Field(2);
    const std::string text = name + ", " + argument;
    if (!a.t.ReportProgress(text, 0)) return false;
    const int32_t operation = ScriptStrToInt(a.Field(3));  // not an integer: raises
    const bool wait = IsTrueText(a.Field(4));
    {
        TScHandle manager, service;
        if (!OpenService(a, name, text, manager, service)) return !a.abort;
        // 0 starts, 1 stops, 2 stops and then deletes; larger numbers wrap, so 5 deletes as well.
        // A negative remainder, as from -1, matches neither branch and leaves the service as it
        // is.
        const int32_t remainder = operation % 3;
        if (remainder == 0) {
            const char* args[] = {argument.c_str()};
            const bool started = a.Step(
                [&](DWORD& code) { return StartServiceA(service.h, 1, args) || LastErrorCode(code); }, text, "",
                false);
            if (a.abort) return false;
            if (started && wait) WaitWhile(service.h, SERVICE_START_PENDING);
        } else if (remainder > 0) {
            SERVICE_STATUS status{};
            const bool stopped = a.Step(
                [&](DWORD& code) {
                    return ControlService(service.h, SERVICE_CONTROL_STOP, &status) || LastErrorCode(code);
                },
                text, "", false);
            if (a.abort) return false;
            if (stopped && wait) WaitWhile(service.h, SERVICE_STOP_PENDING);
            // Deletion needs a successful stop: if that step failed and was passed over, the
            // service stays. It does not need the wait to have succeeded, so it also goes ahead
            // when the stop is still pending.
            if (stopped && remainder == 2) {
                a.Step([&](DWORD& code) { return DeleteService(service.h) || LastErrorCode(code); }, text, "", false);
                if (a.abort) return false;
            }
        }
    }
    WriteSetupLog("        < " + text + " >");
    return true;
}

namespace {

bool RegisterDriver(TActionRun& a, const std::string& driver, const std::string& driverFile,
                    const std::string& folder, const std::string& setup, const std::string& attributes) {
    std::vector<std::string> names, values;
    ParseDriverAttributes(attributes, names, values);
    if (!a.t.ReportProgress(driver, 0)) return false;
    const std::string key = kOdbcInst + driver;
    // A new driver ends up with a count of 1 and one that stood at 3 with 4. An existing key
    // without a readable count is taken as one earlier installation, so it becomes 2.
    uint32_t count = 0;
    if (sys::RegKeyExists(HKEY_LOCAL_MACHINE, key)) {
        DWORD error = 0;
        if (!sys::RegReadDWord(HKEY_LOCAL_MACHINE, key, "UsageCount", error, count)) count = 1;
    }
    ++count;
    // The empty default value creates the key; it goes again at once.
    if (!a.t.WriteRegistryString(2, key, "", "", true)) return false;
    DWORD error = 0;
    sys::RegRemoveValue(HKEY_LOCAL_MACHINE, key, "", error);
    if (!a.t.WriteRegistryInteger(2, key, "UsageCount", count, true)) return false;
    // The attributes are written before Driver and Setup, so the paths of the installed files
    // replace any attribute of the same name.
    for (size_t i = 0; i < names.size(); ++i)
        if (!a.t.WriteRegistryString(2, key, names[i], values[i], true)) return false;
    if (!a.t.WriteRegistryString(2, key, "Driver", driverFile, true)) return false;
    if (!setup.empty() && !a.t.WriteRegistryString(2, key, "Setup", folder + setup, true)) return false;
    if (!a.t.WriteRegistryString(2, std::string(kOdbcInst) + "ODBC Drivers", driver, "Installed", true)) return false;
    WriteSetupLog("        < " + driver + " >");
    LogNativeAction("Install ODBC Driver",
                    rtl::ToCommaText({driver, driverFile, setup.empty() ? std::string() : folder + setup}));
    return true;
}

}  // namespace

bool InstallOdbcDriverAction(TActionRun& a) {
    TRegistryViewScope view(true);
    TRedirectionScope redirection(true);
    a.t.payloadCopy = true;
    const std::string& driver = a.Field(2);
    const std::string folder = sys::IncludeBackslash(a.Field(3));
    const std::string& attributes = a.Field(4);
    std::vector<TFileTablePair> pairs;
    if (!ReadActionFileBlock(a, pairs)) return !a.abort;
    // Only the first pair can register the driver: its copied file becomes the driver and its
    // second name the setup library. Later pairs are just copied, and if the first was not copied
    // no driver is registered at all.
    bool allowed = true;
    for (const TFileTablePair& pair : pairs) {
        bool copied = false;
        std::string target;
        if (!PayloadCopy(a, pair.source, folder, false, copied, target)) return false;
        if (!copied) {
            allowed = false;
            continue;
        }
        if (!allowed) continue;
        allowed = false;
        if (!RegisterDriver(a, driver, target, folder, pair.second, attributes)) return false;
    }
    return true;
}

bool CreateOdbcDsnAction(TActionRun& a) {
    const std::string& name = a.Field(1);
    const std::string& driver = a.Field(2);
    const std::string& system = a.Field(3);
    if (!a.t.ReportProgress(name, 5120)) return false;
    // The line breaks of the field become nulls, so that each setting is a string of its own:
    // "Server=A" and "Database=B" on two lines follow "DSN=" and the name, with a double null
    // closing the list.
    std::string attributes = "DSN=" + name;
    attributes += '\0';
    attributes += ReplaceAll(a.Field(4), "\r\n", std::string(1, '\0'), true);
    attributes.append(2, '\0');
    const bool systemSource = IsTrueText(system);
    // A data source that cannot be configured takes the error policy like any other step.
    const bool ok = a.Step(
        [&](DWORD& code) {
            return ConfigureODBCDataSource(nullptr, systemSource ? ODBC_ADD_SYS_DSN : ODBC_ADD_DSN, driver,
                                           attributes) ||
                   LastErrorCode(code);
        },
        name, "", false);
    if (a.abort) return false;
    // A failure that was passed over writes neither record, yet the action still returns true and
    // the run goes on.
    if (ok) {
        LogNativeAction("Create ODBC DSN", rtl::ToCommaText({name, driver, system}));
        WriteSetupLog("        < " + name + " >");
    }
    return true;
}

}  // namespace tarvex
