/*
 * Creates and deletes local users and groups through netapi32.dll and translates between account
 * names and SIDs. BindNetApiEntry looks the netapi32 functions up at their first use and keeps
 * them in gCells, so a missing one shows as an ENetApiError from the call and not as a program
 * that will not start. Creating a user runs on into group membership: the user name is tied to its
 * computer, known group names are replaced by the system's own, and AddMembers joins the two.
 * Texts come in as ANSI and are widened for the Windows calls.
 */
#include "system/uUserGroup.h"

#include <cstring>

#include "machine/codepage.h"
#include "rtl/strings.h"
#include "win32/accounts.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/module.h"
#include "win32/sysinfo.h"

namespace tarvex::sys {

namespace {

struct TWellKnownGroup {
    const char* name;
    const char* sid;
};
// Windows translates the names of these built-in groups, while their SIDs are the same in every
// language. The English name serves as a key here and is not what gets passed on when the SID
// resolves.
constexpr TWellKnownGroup kWellKnownGroups[] = {
    {"Administrators", "S-1-5-32-544"},
    {"Backup Operators", "S-1-5-32-551"},
    {"Cryptographic Operators", "S-1-5-32-569"},
    {"Distributed COM Users", "S-1-5-32-562"},
    {"Event Log Readers", "S-1-5-32-573"},
    {"Guests", "S-1-5-32-546"},
    {"Network Configuration Operators", "S-1-5-32-556"},
    {"Performance Log Users", "S-1-5-32-559"},
    {"Performance Monitor Users", "S-1-5-32-558"},
    {"Power Users", "S-1-5-32-547"},
    {"Remote Desktop Users", "S-1-5-32-555"},
    {"Replicator", "S-1-5-32-552"},
    {"Users", "S-1-5-32-545"},
};

// One cell per entry point, bound on first use for the rest of the run (main thread).
struct TNetApiCells {
    FARPROC userAdd = nullptr, userDel = nullptr, groupAdd = nullptr, groupDel = nullptr, addMembers = nullptr;
};
TNetApiCells gCells;

constexpr const char* kNetApi = "netapi32.dll";

std::u16string Wide(const std::string& ansi) { return machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(ansi)); }
std::string Narrow(const std::u16string& wide) { return machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(wide)); }

// A server argument: null for this computer.
const char16_t* ServerArg(const std::u16string& server) { return server.empty() ? nullptr : server.c_str(); }

// The account name as this computer's own: "COMPUTER\name", so that no account of a domain
// or another computer answers for it.
std::string OwnAccount(const std::string& server, const std::string& user) {
    // Leading backslashes go first, so "\\PC1" and "PC1" both turn user "bob" into "PC1\bob". With
    // no server given, this computer's name is taken; if that cannot be read either, the bare user
    // name is returned.
    std::string computer = server;
    while (!computer.empty() && computer.front() == '\\') computer.erase(0, 1);
    if (computer.empty()) {
        char buffer[256];
        DWORD size = sizeof buffer;
        // On success size holds the length without the terminator, so it is the right count for
        // the copy.
        if (GetComputerNameA(buffer, &size)) computer.assign(buffer, size);
    }
    return computer.empty() ? user : computer + "\\" + user;
}

int32_t AddMembers(const std::string& server, const std::string& account, const std::string& group) {
    // An empty name, or an account that yields no SID, adds nobody and still returns 0. A result
    // of 0 therefore does not prove that a member was added.
    if (account.empty() || group.empty()) return 0;
    std::string sid;
    if (LookupAccountSidByName(server, account, sid) != 0 || sid.empty()) return 0;
    using TAddMembers = NET_API_STATUS (*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE, DWORD);
    const auto add = reinterpret_cast<TAddMembers>(BindNetApiEntry(gCells.addMembers, kNetApi, "NetLocalGroupAddMembers"));
    // Level 0 of the call names the member by SID. The structure only points into sid, which has
    // to outlive the call below.
    LOCALGROUP_MEMBERS_INFO_0 member{sid.data()};
    const std::u16string wserver = Wide(server), wgroup = Wide(group);
    return static_cast<int32_t>(add(ServerArg(wserver), wgroup.c_str(), 0, reinterpret_cast<LPBYTE>(&member), 1));
}

}  // namespace

// Returns the address in cell, looking it up when the cell is still empty. A failed lookup throws
// and leaves the cell empty, so a later call tries again. Callers cast the result to the
// function's real signature, which nothing here can check.
FARPROC BindNetApiEntry(FARPROC& cell, const char* module, const char* function) {
    if (cell) return cell;
    HMODULE handle = GetModuleHandleA(module);
    if (!handle) handle = LoadLibraryA(module);  // never freed
    if (!handle) throw ENetApiError(kNetApiLibraryMissing);
    const FARPROC proc = GetProcAddress(handle, function);
    if (!proc) throw ENetApiError(kNetApiFunctionMissing);
    cell = proc;
    return cell;
}

// Empties the cells so that the next call of each function binds afresh; the loaded module is left
// in place.
void ResetNetApiEntries() { gCells = TNetApiCells(); }

std::string WellKnownGroupSid(const std::string& group) {
    for (const TWellKnownGroup& g : kWellKnownGroups)
        if (rtl::SameText(group, g.name)) return g.sid;
    return {};
}

bool SidStringToAccountName(const std::string& sidText, std::string& name) {
    const HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (!advapi) return false;
    using TConvert = BOOL (*)(LPCWSTR, PSID*);
    const auto convert = reinterpret_cast<TConvert>(GetProcAddress(advapi, "ConvertStringSidToSidW"));
    bool found = false;
    PSID sid = nullptr;
    const std::u16string text = Wide(sidText);
    if (convert && convert(text.c_str(), &sid)) {
        DWORD cchName = 0, cchDomain = 0;
        SID_NAME_USE use{};
        // This call is made for the sizes alone, so its result is ignored. A name size still at
        // zero means that the SID belongs to no known account.
        LookupAccountSidW(nullptr, sid, nullptr, &cchName, nullptr, &cchDomain, &use);
        if (cchName > 0) {
            std::u16string n(cchName, u'\0'), d(cchDomain + 1, u'\0');
            if (LookupAccountSidW(nullptr, sid, n.data(), &cchName, d.data(), &cchDomain, &use)) {
                // The first call counted the terminator and the second does not: for "Users" it
                // asks for 6 characters and then reports 5. Cutting to the new count drops the
                // trailing null.
                n.resize(cchName);
                name = Narrow(n);
                found = true;
            }
        }
        // The SID was allocated by the conversion, and its documented release is LocalFree.
        LocalFree(sid);
    }
    FreeLibrary(advapi);
    return found;
}

// Puts the binary SID of the account into sid. The return value is an error code from the size
// query; if the second lookup fails, the result is 0 with sid empty, so callers have to test both.
int32_t LookupAccountSidByName(const std::string& server, const std::string& account, std::string& sid) {
    sid.clear();
    const std::u16string wserver = Wide(server), waccount = Wide(account);
    DWORD cbSid = 0, cchDomain = 0;
    SID_NAME_USE use{};
    if (LookupAccountNameW(ServerArg(wserver), waccount.c_str(), nullptr, &cbSid, nullptr, &cchDomain, &use))
        return 0;  // no sizes asked for came back: nothing to read
    const DWORD error = GetLastError();
    // Being told that the buffer is too small is the expected answer to a query without buffers.
    // Other codes, such as an unknown account, go back to the caller.
    if (error != ERROR_INSUFFICIENT_BUFFER) return static_cast<int32_t>(error);
    std::string buffer(cbSid, '\0');
    std::u16string domain(cchDomain + 1, u'\0');
    if (LookupAccountNameW(ServerArg(wserver), waccount.c_str(), buffer.data(), &cbSid, domain.data(), &cchDomain,
                           &use))
        sid = buffer;
    return 0;
}

int32_t AddUserToLocalGroup(const std::string& server, const std::string& user, const std::string& group) {
    return AddMembers(server, user, group);
}

int32_t CreateLocalUser(const std::string& server, const std::string& user, const std::string& fullName,
                        const std::string& description, const std::string& password, bool cannotChangePassword,
                        bool passwordNeverExpires, bool accountDisabled, const std::vector<std::string>& groups) {
    using TUserAdd = NET_API_STATUS (*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
    const auto add = reinterpret_cast<TUserAdd>(BindNetApiEntry(gCells.userAdd, kNetApi, "NetUserAdd"));
    std::u16string wserver = Wide(server), wuser = Wide(user), wfull = Wide(fullName), wcomment = Wide(description),
                   wpassword = Wide(password);
    // The fields point into the wide strings above, which must stay unchanged until the call has
    // returned. Fields not set below stay zero.
    USER_INFO_2 info{};
    info.usri2_name = wuser.data();
    info.usri2_password = wpassword.data();
    info.usri2_priv = USER_PRIV_USER;
    info.usri2_comment = wcomment.data();
    info.usri2_flags = UF_SCRIPT | (cannotChangePassword ? UF_PASSWD_CANT_CHANGE : 0) |
                       (passwordNeverExpires ? UF_DONT_EXPIRE_PASSWD : 0) | (accountDisabled ? UF_ACCOUNTDISABLE : 0);
    info.usri2_full_name = wfull.data();
    info.usri2_acct_expires = TIMEQ_FOREVER;
    DWORD parmErr = 0;
    const int32_t status = static_cast<int32_t>(add(ServerArg(wserver), 2, reinterpret_cast<LPBYTE>(&info), &parmErr));
    std::fill(wpassword.begin(), wpassword.end(), u'\0');
    // A user that could not be made is no account of ours to put in a group: another account
    // of that name (of a domain, say) would be added in its place.
    if (status != 0 && status != static_cast<int32_t>(NERR_UserExists)) return status;
    const std::string account = OwnAccount(server, user);
    for (const std::string& group : groups) {
        std::string name = group;
        const std::string sid = WellKnownGroupSid(group);
        // For "Users" the SID S-1-5-32-545 is looked up and name becomes, say, "Benutzer" on a
        // German system. If the lookup fails, name keeps the text the caller gave.
        if (!sid.empty()) SidStringToAccountName(sid, name);
        AddMembers(server, account, name);
    }
    // Group failures are not reported. For a user that was there already the caller gets
    // NERR_UserExists, although the groups have been worked through.
    return status;
}

void DeleteLocalUser(const std::string& server, const std::string& user) {
    using TUserDel = NET_API_STATUS (*)(LPCWSTR, LPCWSTR);
    const auto del = reinterpret_cast<TUserDel>(BindNetApiEntry(gCells.userDel, kNetApi, "NetUserDel"));
    const std::u16string wserver = Wide(server), wuser = Wide(user);
    del(ServerArg(wserver), wuser.c_str());
}

int32_t CreateLocalGroup(const std::string& server, const std::string& group, const std::string& comment) {
    using TGroupAdd = NET_API_STATUS (*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
    const auto add = reinterpret_cast<TGroupAdd>(BindNetApiEntry(gCells.groupAdd, kNetApi, "NetLocalGroupAdd"));
    std::u16string wserver = Wide(server), wgroup = Wide(group), wcomment = Wide(comment);
    LOCALGROUP_INFO_1 info{wgroup.data(), wcomment.data()};
    DWORD parmErr = 0;
    return static_cast<int32_t>(add(ServerArg(wserver), 1, reinterpret_cast<LPBYTE>(&info), &parmErr));
}

void DeleteLocalGroup(const std::string& server, const std::string& group) {
    using TGroupDel = NET_API_STATUS (*)(LPCWSTR, LPCWSTR);
    const auto del = reinterpret_cast<TGroupDel>(BindNetApiEntry(gCells.groupDel, kNetApi, "NetLocalGroupDel"));
    const std::u16string wserver = Wide(server), wgroup = Wide(group);
    del(ServerArg(wserver), wgroup.c_str());
}

}  // namespace tarvex::sys
