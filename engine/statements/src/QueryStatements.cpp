// The system query statements. Each reads its parameters by position, asks the system services
// and stores one text; file-system redirection and the registry view that some of them switch
// are put back however the statement ends, also when a parameter is no number.
#include "statements/QueryStatements.h"

#include <array>
#include <vector>

#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ExpressionEvaluator.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "statements/RedirectionOff.h"
#include "statements/RegistryText.h"
#include "system/FileUtils.h"
#include "system/IisAdmin.h"
#include "system/SystemInfo.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/shell.h"
#include "win32/sysinfo.h"

namespace tarvex {

namespace {

// Size of the first attempt in ExpandEnvironment, not a limit: a longer result makes the buffer
// grow.
constexpr size_t kEnvironmentBuffer = 266240;
constexpr const char* kIisKey = "SOFTWARE\\Microsoft\\InetStp";

// The origin text recorded with a variable, for example "Read Registry Action".
std::string Origin(const TScriptRun& run) { return run.Command() + " Action"; }

// "Created first": an undefined result variable is defined empty under its upper-cased name.
// A result variable named as $NAME$ or plainly.
std::string DollarAllowedName(const std::string& text) {
    // "$RESULT$" becomes "RESULT"; when stripping leaves nothing, the text is used as it stands.
    const std::string name = StripVarDelimiters(text);
    return name.empty() ? text : name;
}

// Called before the remaining parameters are read. If one of them then stops the statement, the
// variable exists all the same, either empty or with its former value.
void CreateFirst(const std::string& name, const std::string& origin) {
    if (!IsVarDefined(name)) DefineVar(rtl::AnsiUpperCase(name), "", origin);
}

// The registry view of the target platform for one statement.
class TTargetRegistryView {
public:
    // Holds no redirection guard of its own. Statements that need both declare TRedirectionOff
    // first, so the view is reset before redirection comes back.
    TTargetRegistryView() { sys::SetRegistryViewForTarget(); }
    ~TTargetRegistryView() { sys::ResetRegistryView(); }
    TTargetRegistryView(const TTargetRegistryView&) = delete;
    TTargetRegistryView& operator=(const TTargetRegistryView&) = delete;
};

// Owns one registry handle. A failed open leaves it null and the destructor then does nothing. Use
// out() for a single open only, because a second one would overwrite the first handle without
// closing it.
class TKey {
public:
    ~TKey() {
        if (key_) RegCloseKey(key_);
    }
    PHKEY out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::string ExpandEnvironment(const std::string& text) {
    std::vector<char> buffer(kEnvironmentBuffer);
    // The return value is the size needed including the terminating zero, so a value above the
    // buffer size means that the text did not fit.
    DWORD need = ExpandEnvironmentStringsA(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (need > buffer.size()) {
        // A value longer than the buffer is given whole rather than cut or lost.
        buffer.resize(need);
        need = ExpandEnvironmentStringsA(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    // Zero means the call failed. A need still above the buffer means the environment grew between
    // the two calls; both cases give empty text.
    if (need == 0 || need > buffer.size()) return {};
    return std::string(buffer.data());
}

std::string SystemFolder() {
    char buffer[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
    // On success n does not count the terminating zero. When the buffer is too small the call
    // returns the size needed instead, which the upper bound catches, so a failure gives empty
    // text and not a partial path.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string WindowsFolder() {
    char buffer[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
    // Same checks as in SystemFolder: zero is a failure, and a value not below the buffer size
    // means nothing usable was written.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

struct TOSVersion {
    bool isNT = false;
    uint32_t major = 0, minor = 0, servicePack = 0;
};

TOSVersion OSVersion() {
    TOSVersion v;
    sys::QueryOSVersion(v.isNT, v.major, v.minor, v.servicePack);
    return v;
}

bool VersionAtLeast(const TOSVersion& v, uint32_t major, uint32_t minor) {
    // The minor number counts only when the major numbers are equal: 6.0 is at least 5.2 because 6
    // is above 5, while 5.1 is not.
    return v.major > major || (v.major == major && v.minor >= minor);
}

using TFourPart = std::array<uint32_t, 4>;

// Part by part as unsigned numbers, the first differing part deciding; equal passes.
bool AtLeast(const TFourPart& have, const TFourPart& want) {
    // For {6, 0, 2800, 1106} against {6, 0, 2600, 0} the third part decides, 2800 being above
    // 2600, and the fourth is not looked at.
    for (size_t i = 0; i < 4; ++i)
        if (have[i] != want[i]) return have[i] > want[i];
    return true;
}

TFourPart BrowserFileVersion() {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    uint32_t ms = 0, ls = 0;
    sys::QueryFileVersion(sys::IncludeBackslash(SystemFolder()) + "shdocvw.dll", a, b, c, d, ms, ls);
    return {a, b, c, d};
}

TFourPart BrowserVersionText() {
    std::string text = sys::GetIEVersion();
    // Each NextVersionPart call takes one part off the front of this view. The view points into
    // text, which therefore has to stay alive through the loop.
    std::string_view rest = text;
    TFourPart parts{};
    for (auto& part : parts) part = static_cast<uint32_t>(NextVersionPart(rest));
    return parts;
}

// MajorVersion * 10 + MinorVersion of the IIS key; -1 when the key or a value is missing.
int64_t IisVersionTimesTen() {
    TKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kIisKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return -1;
    auto read = [&](const char* name, uint32_t& value) {
        DWORD type = 0, size = sizeof value;
        // The type is checked as well as the return code, because a string that happens to fit
        // into four bytes is also read successfully. Such a value counts as missing.
        return RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD;
    };
    uint32_t major = 0, minor = 0;
    if (!read("MajorVersion", major) || !read("MinorVersion", minor)) return -1;
    // Version 7.5 becomes 75 and 6.0 becomes 60. The comparison in IisAtLeast relies on minor
    // numbers below 10.
    return static_cast<int64_t>(major) * 10 + minor;
}

// The anonymous account of the IIS server on the host given: the host becomes the one the
// IIS administration addresses, as every IIS statement makes it.
std::string IisAnonymousUser(const std::string& host) {
    sys::SetIisHost(host);
    return sys::IisGetAnonUser();
}

// The order of the tests makes the strongest group win: an account in both the administrators and
// the users group gives ADMIN. ERROR means that none of the four groups matched.
std::string FirstGroupWord() {
    if (sys::IsAdminGroupMember()) return "ADMIN";
    if (sys::IsPowerUsersGroupMember()) return "POWER";
    if (sys::IsUsersGroupMember()) return "USER";
    if (sys::IsGuestsGroupMember()) return "GUEST";
    return "ERROR";
}

// Codes 37 to 52: the browser library's version they ask for at least.
constexpr std::array<TFourPart, 16> kBrowserTable{{
    {6, 0, 2800, 1106}, {6, 0, 2600, 0},    {5, 5, 4807, 2300}, {5, 5, 4522, 1800},
    {5, 5, 4134, 100},  {5, 0, 3502, 5400}, {5, 0, 3314, 2100}, {5, 0, 2919, 6307},
    {5, 0, 2014, 213},  {4, 72, 3612, 1707}, {4, 72, 3110, 3},   {4, 72, 2106, 7},
    {4, 71, 1712, 5},   {4, 70, 1300, 0},   {4, 70, 1215, 0},   {4, 70, 1155, 0},
}};

std::string Bool(bool value) { return BoolToText(value); }

std::string ScreenAtLeast(int32_t x, int32_t y) {
    int32_t w = 0, h = 0;
    sys::QueryScreenSize(w, h);
    // Either orientation passes: a screen of 768 by 1024 meets a request for 1024 by 768 through
    // the second pair of tests.
    return Bool((w >= x && h >= y) || (h >= x && w >= y));
}

std::string IisAtLeast(int64_t major, int64_t minor) {
    // A missing IIS key or value arrives here as -1 and answers false. For a request of 5.1, an
    // installed 6.0 compares as 60 against 51 and passes.
    const int64_t have = IisVersionTimesTen();
    return Bool(have >= 0 && have >= major * 10 + minor);
}

// The IIS web root: "PathWWWRoot" with its references expanded, else the first field of the
// "/" root of the web service's virtual roots, else that of "/,".
std::string IisWebRoot() {
    DWORD error = 0;
    std::string text;
    // The value may be stored as a plain or an expandable string, so the second read is made only
    // when the first fails.
    if (!sys::RegReadString(HKEY_LOCAL_MACHINE, kIisKey, "PathWWWRoot", error, text))
        sys::RegReadExpandString(HKEY_LOCAL_MACHINE, kIisKey, "PathWWWRoot", error, text);
    // Done before the loop, so only "PathWWWRoot" has its references expanded; text from the
    // virtual roots is used as stored.
    text = ExpandEnvironment(text);
    const char* roots = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";
    for (const char* name : {"/", "/,"}) {
        // Tested before each read, so the virtual roots are consulted only while no folder has
        // been found, and "/," only when "/" gave nothing.
        if (!text.empty()) break;
        sys::RegReadString(HKEY_LOCAL_MACHINE, roots, name, error, text);
        // Keeps what stands before the first comma: "C:\Inetpub\wwwroot,,5" becomes
        // "C:\Inetpub\wwwroot". Without a comma, find returns npos and the whole text stays.
        text = text.substr(0, text.find(','));
    }
    return text;
}

std::string QuickLaunchFolder() {
    DWORD error = 0;
    std::string appData;
    // A missing or empty AppData value gives empty text, which FolderLocationText passes on as "no
    // folder" instead of a path without its beginning.
    if (!sys::RegReadString(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            "AppData", error, appData) ||
        appData.empty())
        return {};
    return appData + "\\Microsoft\\Internet Explorer\\Quick Launch\\";
}

std::string SystemFolderOfTarget() {
    std::string folder;
    // With redirection off, the plain system folder on 64-bit Windows is the native one, so a
    // Win32 target needs the WOW64 folder instead. If that comes back empty, the plain system
    // folder is used.
    if (sys::IsWow64() && GetTargetPlatform() == "Win32") folder = sys::GetSystemWow64Dir();
    return folder.empty() ? SystemFolder() : folder;
}

// ---- the statements ----

void GetEnvironmentStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string name = ExpandVars(run.Param(1));
    // An empty name asks for the whole environment block. A name is looked up by expansion: TEMP
    // is expanded as "%TEMP%", and Windows leaves the reference unchanged when no such variable
    // exists.
    const std::string result = name.empty() ? sys::GetEnvironmentBlock() : ExpandEnvironment("%" + name + "%");
    // The value comes from outside the script, so it is stored as data. The variable name is
    // upper-cased here because this statement does not go through CreateFirst.
    SetDataVar(rtl::AnsiUpperCase(DollarAllowedName(run.Param(2))), result, Origin(run));
}

// Serves both "Read Registry" and "Check Registry"; only the treatment of the result words
// differs.
void ReadRegistryStatement(TScriptRun& run) {
    TTargetRegistryView view;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    // A root that is no number stops the statement here. The variable has already been created,
    // and the destructor of view still resets the registry view.
    const HKEY root = sys::RootKeyOfNumber(ScriptStrToInt(run.Param(2)));
    std::string result = ReadRegistryText(root, NormalizePath(run.Param(3)), NormalizePath(run.Param(4)));
    // Read Registry gives empty text for a missing key, a missing value or a failed read, while
    // Check Registry keeps the word so that the script can tell the cases apart.
    if (run.Command() == "Read Registry" && IsRegistryResultWord(result)) result.clear();
    SetDataVar(variable, result, origin);
}

void GetOSOrSPLevelStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    TTargetRegistryView view;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    const TOSVersion v = OSVersion();
    // True asks for the release word, such as "XP"; anything else gives the service pack number as
    // digits.
    const std::string result = IsTrueText(run.Param(2))
                                   ? WindowsReleaseWord(v.isNT, v.major, v.minor, v.servicePack, sys::IsServerOS())
                                   : std::to_string(v.servicePack);
    // A plain SetVar is enough, since the result is either one of the fixed words or a number and
    // contains nothing to expand.
    SetVar(variable, result, origin);
}

void GetSystemSettingsStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    TTargetRegistryView view;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    const int32_t code = ScriptStrToInt(run.Param(2));
    // Some codes answer names the system keeps (the user's, the owner's): data, never expanded.
    SetDataVar(variable, SystemSettingText(code), origin);
}

void GetFolderLocationStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    TTargetRegistryView view;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    const int32_t code = ScriptStrToInt(run.Param(2));
    // A folder the system names (a registry value for some codes) is data, never expanded.
    SetDataVar(variable, FolderLocationText(code, IsTrueText(run.Param(3))), origin);
}

}  // namespace

// Returns either the value as text or one of the result words, and lets no exception out. The key
// is opened with the current view flag, so callers set the registry view beforehand.
std::string ReadRegistryText(HKEY root, const std::string& key, const std::string& name) {
    try {
        TKey k;
        // A null root, as from an unknown root number, is reported in the same way as a key that
        // cannot be opened.
        if (!root || RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | sys::RegViewFlag, k.out()) != ERROR_SUCCESS)
            return kRegNoKey;
        DWORD type = 0, size = 0;
        // Called without a buffer, this only reports the type and the size, which the loop then
        // uses for its first read.
        LSTATUS r = RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, nullptr, &size);
        if (r == ERROR_FILE_NOT_FOUND) return kRegNoValue;
        std::vector<uint8_t> data;
        // A value that grows between the two reads is read again with its new size.
        for (int attempt = 0; r == ERROR_SUCCESS && attempt < 3; ++attempt) {
            data.resize(size);
            r = RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, data.data(), &size);
            if (r == ERROR_SUCCESS) {
                // The value may have become shorter since its size was asked, so the buffer is cut
                // to the bytes actually delivered.
                data.resize(size);
                break;
            }
            // The failed read has put the larger size into size, so clearing the error lets the
            // loop go round. A value that grew from 10 to 20 bytes is read with 20 on the next
            // attempt.
            if (r == ERROR_MORE_DATA) r = ERROR_SUCCESS;
        }
        // The value can also be deleted between the two reads, which is reported as missing and
        // not as a read error.
        if (r != ERROR_SUCCESS) return r == ERROR_FILE_NOT_FOUND ? kRegNoValue : kRegReadError;
        std::string text;
        // A type that RegistryValueText cannot turn into text gets its own word, separate from a
        // failed read.
        if (!RegistryValueText(type, data.data(), data.size(), text)) return kRegUnknownType;
        return text;
    } catch (...) {
        return kRegReadError;
    }
}

std::string WindowsReleaseWord(bool isNT, uint32_t major, uint32_t minor, uint32_t servicePack, bool server) {
    if (isNT) {
        if (major == 4 && minor == 0) return "NT4";
        if (major == 5 && minor == 0) return "2000";
        if (major == 5 && minor == 1) return "XP";
        if (major == 5 && minor == 2) return "2003";
        // Version 6.0 is shared by two releases. A server with service pack 1 or later gives 2008;
        // everything else with that number, a server without a service pack included, gives VISTA.
        if (major == 6 && minor == 0) return servicePack >= 1 && server ? "2008" : "VISTA";
        if (major == 6 && minor == 1) return server ? "2008R2" : "SEVEN";
        // NT versions not listed above end here, so 6.2 and later give UNKNOWN.
        return "UNKNOWN";
    }
    if (major == 4 && minor == 0) return "95";
    if (major == 4 && minor == 10) return "98";
    if (major == 4 && minor == 11) return "98SE";
    if (major == 4 && minor == 90) return "ME";
    return "UNKNOWN";
}

bool IsVMware() { return win32::VMwareBackdoorAnswers(); }
bool IsVirtualPC() { return win32::VirtualPCInstructionHandled(); }

// Answers one numbered question about the system. Blocks of consecutive codes are handled first by
// calculation or table, the rest by the switch; a code in neither gives empty text.
std::string SystemSettingText(int32_t code) {
    const TOSVersion v = OSVersion();
    if (code >= 1 && code <= 7) {
        uint64_t physical = 0, pageFile = 0, virtualMemory = 0;
        sys::QueryMemoryStatus(true, physical, pageFile, virtualMemory);
        // Each code doubles the amount: code 1 asks for 32 MB, code 4 for 256 MB and code 7 for
        // 2048 MB. The test below allows 2 MB less, so code 4 passes from 254 MB, which is
        // 266338304 bytes.
        const uint64_t megabytes = uint64_t{32} << (code - 1);
        return Bool(physical >= (megabytes - 2) * 1048576);
    }
    if (code >= 8 && code <= 12) {
        static constexpr int32_t sizes[][2] = {{800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440}};
        // The first code of the block is subtracted to get the row: code 9 selects row 1, 1024 by
        // 768. The range in the condition and the number of rows must change together.
        return ScreenAtLeast(sizes[code - 8][0], sizes[code - 8][1]);
    }
    if (code >= 13 && code <= 16) {
        int32_t bits = 0;
        sys::QueryColorDepth(bits);
        static constexpr int32_t depths[] = {8, 16, 24, 32};
        // Code 15 selects index 2 and so asks for at least 24 bits.
        return Bool(bits >= depths[code - 13]);
    }
    // Code 27 asks for service pack 1 and code 32 for service pack 6. The difference is at least 1
    // in this range, so the cast to unsigned cannot wrap.
    if (code >= 27 && code <= 32) return Bool(v.servicePack >= static_cast<uint32_t>(code - 26));
    // Code 37 selects the first row and code 52 the sixteenth and last, so widening the range
    // without adding rows would read past the table.
    if (code >= 37 && code <= 52) return Bool(AtLeast(BrowserFileVersion(), kBrowserTable[code - 37]));
    if (code >= 53 && code <= 58) {
        static constexpr int64_t versions[][2] = {{6, 0}, {5, 1}, {5, 0}, {4, 0}, {3, 0}, {2, 0}};
        // Code 54 selects {5, 1} and asks for IIS 5.1 or later.
        return IisAtLeast(versions[code - 53][0], versions[code - 53][1]);
    }
    switch (code) {
        case 0: return Bool(sys::IsAdminGroupMember());
        case 17: return Bool(!v.isNT);
        case 18: return Bool(v.isNT);
        // The version tests from here on compare numbers only and do not look at isNT. Windows XP,
        // being 5.1, therefore passes every one of them from 4.0 up to 5.1.
        case 19:
        case 23: return Bool(VersionAtLeast(v, 4, 0));
        case 20: return Bool(VersionAtLeast(v, 4, 10));
        case 21: return Bool(VersionAtLeast(v, 4, 11));
        case 22: return Bool(VersionAtLeast(v, 4, 90));
        case 24: return Bool(VersionAtLeast(v, 5, 0));
        case 25: return Bool(VersionAtLeast(v, 5, 1));
        case 26: return Bool(VersionAtLeast(v, 5, 2));
        case 69: return Bool(VersionAtLeast(v, 6, 0));
        case 79: return Bool(VersionAtLeast(v, 6, 1));
        case 76: {
            // True from 6.0 with service pack 1 upwards. Together with the server test this
            // matches the point at which WindowsReleaseWord starts to answer 2008.
            const bool above = v.major > 6 || (v.major == 6 && (v.minor > 0 || v.servicePack >= 1));
            return Bool(above && sys::IsServerOS());
        }
        case 81: return Bool(VersionAtLeast(v, 6, 1) && sys::IsServerOS());
        case 33:
        case 34: {
            std::string name;
            uint16_t id = 0;
            sys::QueryWindowsLanguage(name, id);
            // One query delivers both facts: code 33 returns the language identifier as a decimal
            // number, code 34 the language name.
            return code == 33 ? std::to_string(id) : name;
        }
        case 35:
        case 36: {
            std::string owner, organization;
            sys::QueryRegisteredOwner(owner, organization);
            return code == 35 ? owner : organization;
        }
        // This and the two codes below compare the version text from GetIEVersion, unlike codes 37
        // to 52, which use the file version of the library.
        case 72: return Bool(AtLeast(BrowserVersionText(), {7, 0, 5730, 11}));
        case 78: return Bool(AtLeast(BrowserVersionText(), {8, 0, 6001, 18702}));
        case 85: return Bool(AtLeast(BrowserVersionText(), {9, 0, 8112, 16421}));
        case 73: return IisAtLeast(7, 0);
        case 80: return IisAtLeast(7, 5);
        // The host comes from the script variable IISHOST, so a script that wants another server
        // has to set it before asking.
        case 59: return IisAnonymousUser(GetVar("IISHOST"));
        case 60: return sys::QueryUserOrDomainName(true);
        case 61: return sys::QueryComputerName();
        case 62: return sys::QueryUserOrDomainName(false);
        case 63: return FirstGroupWord();
        case 64: return std::to_string(sys::GetScreenDPI());
        case 65: return Bool(sys::IsWow64());
        case 66: return Bool(GetSystemMetrics(SM_TABLETPC) != 0);
        case 67: return Bool(GetSystemMetrics(SM_MEDIACENTER) != 0);
        case 68: return Bool(sys::IsServerOS());
        case 70: return Bool(IsVMware());
        case 71: return Bool(IsVirtualPC());
        // True only when neither of the two probes behind codes 70 and 71 answers.
        case 74: return Bool(!IsVMware() && !IsVirtualPC());
        case 75: return sys::GetNativeArchitecture();
        case 77: return Bool(sys::IsTokenElevated());
        case 82: return std::to_string(GetSystemMetrics(SM_CXSCREEN));
        case 83: return std::to_string(GetSystemMetrics(SM_CYSCREEN));
        case 84: return std::to_string(sys::GetMemoryFigure(1));
        default: return {};
    }
}

// The common flag picks the all-users folder where a code has such a counterpart; codes with a
// single folder ignore it. The result ends in a backslash, or is empty when the code is unknown or
// no folder was found.
std::string FolderLocationText(int32_t code, bool common) {
    auto special = [](int32_t csidl) { return sys::QuerySpecialFolder(csidl); };
    std::string folder;
    switch (code) {
        case 0: folder = special(CSIDL_INTERNET_CACHE); break;
        case 1: folder = special(CSIDL_COOKIES); break;
        case 2: folder = special(common ? CSIDL_COMMON_DOCUMENTS : CSIDL_PERSONAL); break;
        case 3: folder = special(common ? CSIDL_COMMON_FAVORITES : CSIDL_FAVORITES); break;
        case 4: folder = special(common ? CSIDL_COMMON_MUSIC : CSIDL_MYMUSIC); break;
        case 5: folder = special(common ? CSIDL_COMMON_PICTURES : CSIDL_MYPICTURES); break;
        case 6: folder = special(common ? CSIDL_COMMON_VIDEO : CSIDL_MYVIDEO); break;
        case 7: folder = special(CSIDL_NETHOOD); break;
        case 8: folder = special(CSIDL_PRINTHOOD); break;
        case 9: folder = sys::QueryBootDir(); break;
        case 10: folder = sys::FindFirstCDROMDrive(); break;
        case 11: folder = special(common ? CSIDL_COMMON_ADMINTOOLS : CSIDL_ADMINTOOLS); break;
        case 12: folder = special(common ? CSIDL_COMMON_STARTMENU : CSIDL_STARTMENU); break;
        case 13: folder = special(common ? CSIDL_COMMON_STARTUP : CSIDL_STARTUP); break;
        case 14: folder = special(common ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS); break;
        case 15: folder = special(common ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA); break;
        case 16: folder = special(CSIDL_CDBURN_AREA); break;
        case 17: folder = special(common ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOP); break;
        case 18: folder = special(CSIDL_FONTS); break;
        case 19: folder = special(common ? CSIDL_COMMON_OEM_LINKS : CSIDL_PROFILE); break;
        // Here the flag does not choose between users: true gives the Common Files folder inside
        // Program Files.
        case 20: folder = special(common ? CSIDL_PROGRAM_FILES_COMMON : CSIDL_PROGRAM_FILES); break;
        case 21: folder = special(CSIDL_RECENT); break;
        case 22: folder = special(CSIDL_SENDTO); break;
        case 23: folder = SystemFolderOfTarget(); break;
        case 24: folder = special(CSIDL_TEMPLATES); break;
        case 25: folder = WindowsFolder(); break;
        case 26: folder = QuickLaunchFolder(); break;
        case 27: folder = IisWebRoot(); break;
        case 28: folder = special(CSIDL_LOCAL_APPDATA); break;
        default: break;
    }
    // Empty text is returned as it is, because adding a backslash would turn "no folder" into the
    // root of the current drive.
    return folder.empty() ? folder : sys::IncludeBackslash(folder);
}

std::span<const TCommandEntry> QueryStatementRows() {
    // "Read Registry" and "Check Registry" share one function, which tells them apart by
    // run.Command(). Renaming the "Read Registry" row means changing the comparison there too.
    static constexpr TCommandEntry rows[] = {
        {"Get Environment", GetEnvironmentStatement},
        {"Read Registry", ReadRegistryStatement},
        {"Check Registry", ReadRegistryStatement},
        {"Get OS or SP Level", GetOSOrSPLevelStatement},
        {"Get System Settings", GetSystemSettingsStatement},
        {"Get Folder Location", GetFolderLocationStatement},
    };
    return rows;
}

}  // namespace tarvex
