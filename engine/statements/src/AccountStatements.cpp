// "Create Group", "Delete Group", "Create User", "Delete User", "Create Share", "Delete Share"
// and "Set Access Control". Users and groups go through the network management operations
// of the system services; shares and access rights through the security objects below: an
// account by name or SID, the access list of a named object of a kind, and the shares of a
// server.
#include "install/MsiProperties.h"
#include "statements/AccountStatements.h"

#include <cstring>

#include "machine/codepage.h"
#include "rtl/strings.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "statements/StatementRoads.h"
#include "statements/RedirectionOff.h"
#include "system/uUserGroup.h"
#include "win32/accounts.h"
#include "win32/sysinfo.h"

namespace tarvex {

namespace {

// Carries out script statements for groups, users, shares and access rights, each handler reached
// through the table of command names at the end. A handler expands its numbered parameters and
// passes them on to the account or network calls. For access rights, TSecurityObject reads the
// object's list once when constructed, changes it in memory, and puts it on the object only when
// Write is called. Accounts are first turned into raw SID bytes, with an empty string standing for
// one that was not resolved. AccessListEntries and AccessListBytes convert the list in opposite
// directions, so an entry that was read and not touched is written back byte for byte.
std::u16string Wide(const std::string& ansi) { return machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(ansi)); }

// Access masks and inheritance.
constexpr uint32_t kReadAccess = 0x1200A9;     // read and execute
constexpr uint32_t kFullAccess = 0x1F01FF;     // full control
constexpr uint32_t kPrintAccess = 0x20008;
constexpr uint32_t kPrinterAdminister = 0xF000C;
constexpr uint32_t kDocumentsFull = 0xF0010;
// Files and subfolders (or subkeys) below the object take the entry over, and it applies to the
// object itself as well.
constexpr uint8_t kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// INHERIT_ONLY_ACE keeps the entry from applying to the object itself: it counts only for the
// objects inside it, here a printer's documents.
constexpr uint8_t kDocumentsOnly = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;

// The access list of one named object. Every change is written to the object by Write.
class TSecurityObject {
public:
    TSecurityObject(const std::string& name, SE_OBJECT_TYPE type) : name_(Wide(name)), type_(type) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetNamedSecurityInfoW(name_.c_str(), type_, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &sd) == 0) {
            // The list lies inside the descriptor's memory, so its entries are copied out before
            // LocalFree releases both.
            if (dacl) entries_ = AccessListEntries(reinterpret_cast<const uint8_t*>(dacl));
            LocalFree(sd);
        }
    }
    void Write() {
        // A null list and an empty one are opposites to Windows: without a list everyone has full
        // access, while a list with no entries lets nobody in. The unset case therefore needs its
        // own call with a null pointer and must not fall through to AccessListBytes.
        if (!entries_) {
            SetNamedSecurityInfoW(name_.data(), type_, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
            return;
        }
        std::vector<uint8_t> bytes = AccessListBytes(*entries_);
        SetNamedSecurityInfoW(name_.data(), type_, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              reinterpret_cast<PACL>(bytes.data()), nullptr);
    }
    // The account's entries replaced by these grants.
    void Grant(const std::string& sid, std::initializer_list<std::pair<uint32_t, uint8_t>> grants) {
        MakePresent();
        // Entries of every type go, a deny entry of the account included, so that nothing older
        // for this SID stands beside the new grants. Other accounts' entries keep their order, and
        // the grants follow them.
        std::erase_if(*entries_, [&](const TAccessEntry& e) { return e.sid == sid; });
        for (const auto& [mask, flags] : grants) entries_->push_back({ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid});
    }
    void MakePresent() {
        // Keeps a list that is already there, unlike Empty, which discards its entries.
        if (!entries_) entries_.emplace();
    }
    void Remove() { entries_.reset(); }
    void Empty() { entries_.emplace(); }

private:
    std::u16string name_;
    SE_OBJECT_TYPE type_;
    // Unset means the object has no list; a vector without entries means a list that grants
    // nothing. Remove and Empty choose between the two.
    std::optional<std::vector<TAccessEntry>> entries_;
};

std::string SidBytesOfText(const std::string& text) {
    std::string bytes;
    // Whatever a failed conversion left in the buffer is dropped, so callers need only test for an
    // empty string.
    return win32::SidFromText(text, bytes) ? bytes : std::string();
}

// An account's SID bytes: a SID text as it is, else the name looked up; empty when unknown.
std::string AccountSid(const std::string& account) {
    // Text with this prefix is never looked up as a name: a malformed SID gives an empty result.
    // The length test asks for at least one character after the prefix.
    if (account.size() > 4 && rtl::SameText(account.substr(0, 4), "S-1-")) return SidBytesOfText(account);
    std::string sid;
    sys::LookupAccountSidByName("", account, sid);
    return sid;
}

std::string CurrentUserSid() {
    char name[256];
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size)) return {};
    return AccountSid(std::string(name, strnlen(name, sizeof name)));
}

// Text before and after the first "|".
std::pair<std::string, std::string> SplitAtBar(const std::string& text) {
    // "C:\Data|SERVER" gives "C:\Data" and "SERVER"; without a bar the second part is empty. Only
    // the first bar splits, so a later one stays in the second part.
    const size_t bar = text.find('|');
    if (bar == std::string::npos) return {text, {}};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

// The share functions take a null server name as the local computer, which is what a parameter
// without a "|" part comes to.
const char16_t* ServerArg(const std::u16string& server) { return server.empty() ? nullptr : server.c_str(); }

void CreateGroupStatement(TScriptRun& run) {
    sys::CreateLocalGroup(ExpandVars(run.Param(3)), ExpandVars(run.Param(1)), TranslatedParam(run, 2, 1));
}

void DeleteGroupStatement(TScriptRun& run) { sys::DeleteLocalGroup(ExpandVars(run.Param(2)), ExpandVars(run.Param(1))); }

void CreateUserStatement(TScriptRun& run) {
    std::vector<std::string> groups;
    for (const std::string& entry : rtl::FromCommaText(TranslatedParam(run, 9, 3))) {
        // Each group entry is itself a comma list, of which only the first item, the group, is
        // used; an entry without items is skipped.
        const std::vector<std::string> items = rtl::FromCommaText(entry);
        if (!items.empty()) groups.push_back(items.front());
    }
    // The password is expanded only: a path expansion would change a secret that holds "\\".
    sys::CreateLocalUser(ExpandVars(run.Param(8)), ExpandVars(run.Param(1)), TranslatedParam(run, 2, 1),
                         TranslatedParam(run, 3, 2), ExpandSecretParam(run.Param(4)), IsTrueText(run.Param(5)),
                         IsTrueText(run.Param(6)), IsTrueText(run.Param(7)), groups);
}

void DeleteUserStatement(TScriptRun& run) { sys::DeleteLocalUser(ExpandVars(run.Param(2)), ExpandVars(run.Param(1))); }

void CreateShareStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const auto [folder, server] = SplitAtBar(ExpandVars(run.Param(1)));
    // The share structure takes writable pointers and copies nothing, so these strings are not
    // const and have to live until NetShareAdd returns.
    std::u16string wfolder = Wide(CollapsePath(folder)), wserver = Wide(CollapsePath(server)),
                   wname = Wide(TranslatedParam(run, 2, 1)), wremark = Wide(TranslatedParam(run, 3, 2));
    SHARE_INFO_2 info{};
    info.shi2_netname = wname.data();
    info.shi2_type = STYPE_DISKTREE;
    info.shi2_remark = wremark.data();
    info.shi2_permissions = 0xFF;
    info.shi2_max_uses = 0xFFFFFFFF;  // unlimited
    info.shi2_path = wfolder.data();
    info.shi2_passwd = nullptr;
    DWORD parmErr = 0;
    // The level, 2, has to match the SHARE_INFO_2 structure that is passed.
    NetShareAdd(ServerArg(wserver), 2, reinterpret_cast<LPBYTE>(&info), &parmErr);
}

void DeleteShareStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const auto [name, server] = SplitAtBar(TranslatedParam(run, 1, 1));
    const std::u16string wname = Wide(CollapsePath(name)), wserver = Wide(CollapsePath(server));
    LPBYTE found = nullptr;
    // Asked only to learn whether the share exists: an unknown share or an unreachable server ends
    // the statement here. The buffer that the call allocates is not read and goes straight back
    // through NetApiBufferFree.
    if (NetShareGetInfo(ServerArg(wserver), wname.c_str(), 2, &found) != NERR_Success) return;
    NetApiBufferFree(found);
    NetShareDel(ServerArg(wserver), wname.c_str(), 0);
}

void SetAccessControlStatement(TScriptRun& run) {
    const std::string object = CollapsePath(TranslatedParam(run, 1, 1));
    const std::string named = CollapsePath(TranslatedParam(run, 6, 2));
    const auto flag = [&](int32_t n) { return IsTrueText(PathParam(run, n)); };

    // The kind of the last true flag of 12 to 16.
    std::optional<SE_OBJECT_TYPE> kind;
    constexpr std::pair<int32_t, SE_OBJECT_TYPE> kKinds[] = {
        {12, SE_FILE_OBJECT}, {13, SE_LMSHARE}, {14, SE_REGISTRY_KEY}, {15, SE_SERVICE}, {16, SE_PRINTER}};
    // There is no break, so a later flag overrides an earlier one: with 12 and 14 both true the
    // object is taken as a registry key.
    for (const auto& [n, type] : kKinds)
        if (flag(n)) kind = type;
    // Without a kind the name cannot be interpreted, so the statement ends before the object is
    // opened.
    if (!kind) return;
    const bool printer = *kind == SE_PRINTER;
    TSecurityObject target(object, *kind);

    // Flags 9, 10 and 11 exclude one another in this order: when 9 is true, the other two are not
    // looked at.
    if (flag(9)) {
        std::vector<std::string> accounts;
        // S-1-1-0 is the well-known SID of Everyone and S-1-5-11 that of Authenticated Users.
        // Using the SIDs avoids account names, which differ between Windows languages.
        if (flag(2)) accounts.push_back(SidBytesOfText("S-1-1-0"));
        if (flag(3)) accounts.push_back(CurrentUserSid());
        if (flag(4)) accounts.push_back(SidBytesOfText("S-1-5-11"));
        if (flag(5)) accounts.push_back(AccountSid(named));
        const bool read = flag(7), full = flag(8);
        for (const std::string& sid : accounts) {
            // An account that cannot be resolved gets no grant; the writes happen all the same.
            if (read && !sid.empty()) {
                if (printer) target.Grant(sid, {{kPrintAccess, 0}});
                else target.Grant(sid, {{kReadAccess, kInherited}});
            }
            target.Write();
            // Runs after the read grant, and Grant replaces the account's entries: with both flags
            // true the account ends with full access alone.
            if (full && !sid.empty()) {
                // A printer needs two entries: one for the printer itself, which is not passed on,
                // and an inherit-only one for the documents in its queue. Both go into one Grant
                // call, since a second call would erase the first entry.
                if (printer) target.Grant(sid, {{kPrinterAdminister, 0}, {kDocumentsFull, kDocumentsOnly}});
                else target.Grant(sid, {{kFullAccess, kInherited}});
            }
            target.Write();
        }
    } else if (flag(10)) {
        // No account has access: an empty list.
        target.MakePresent();
        target.Write();
        target.Remove();
        target.Write();
        target.MakePresent();
        target.Write();
        target.Empty();
        target.Write();
    } else if (flag(11)) {
        // Every account has full access: no list at all.
        target.MakePresent();
        target.Write();
        target.Remove();
        target.Write();
    }
}

}  // namespace

// Lays the entries out as a Windows access list: the ACL header, then for each entry an 8-byte
// head (type, flags, size, mask) and the SID. Sizes and masks are written low byte first. One
// entry for a 12-byte SID takes 20 bytes, which makes a list of 28 with the 8-byte header. No
// entries give the header alone, the valid empty list that Write needs. The size fields hold 16
// bits, so the whole list has to stay below 65536 bytes.
std::vector<uint8_t> AccessListBytes(const std::vector<TAccessEntry>& entries) {
    std::vector<uint8_t> out(sizeof(ACL), 0);
    for (const TAccessEntry& e : entries) {
        const uint16_t size = static_cast<uint16_t>(8 + e.sid.size());
        const uint8_t head[8] = {e.type,
                                 e.flags,
                                 static_cast<uint8_t>(size & 0xFF),
                                 static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(e.mask & 0xFF),
                                 static_cast<uint8_t>((e.mask >> 8) & 0xFF),
                                 static_cast<uint8_t>((e.mask >> 16) & 0xFF),
                                 static_cast<uint8_t>(e.mask >> 24)};
        out.insert(out.end(), head, head + 8);
        out.insert(out.end(), e.sid.begin(), e.sid.end());
    }
    // The header is filled in last because the total size is known only now; its room was reserved
    // at the start.
    ACL header{ACL_REVISION, 0, static_cast<WORD>(out.size()), static_cast<WORD>(entries.size()), 0};
    std::memcpy(out.data(), &header, sizeof header);
    return out;
}

// A null list comes back as nullopt, never as an empty vector, because the two mean opposite
// access.
std::optional<std::vector<TAccessEntry>> AccessListEntries(const uint8_t* acl) {
    if (!acl) return std::nullopt;
    ACL header;
    std::memcpy(&header, acl, sizeof header);
    std::vector<TAccessEntry> entries;
    size_t at = sizeof(ACL);
    // Both limits are needed: the count because a list may have unused room after its last entry,
    // the size so that no head is read beyond the end.
    for (WORD i = 0; i < header.AceCount && at + 8 <= header.AclSize; ++i) {
        const uint16_t size = static_cast<uint16_t>(acl[at + 2] | (acl[at + 3] << 8));
        // A size under 8 would make the SID length below wrap around, and a size of 0 would never
        // move on. An entry running past the end stops the walk too; those read before it are
        // kept.
        if (size < 8 || at + size > header.AclSize) break;
        TAccessEntry e;
        e.type = acl[at];
        e.flags = acl[at + 1];
        e.mask = static_cast<uint32_t>(acl[at + 4]) | static_cast<uint32_t>(acl[at + 5]) << 8 |
                 static_cast<uint32_t>(acl[at + 6]) << 16 | static_cast<uint32_t>(acl[at + 7]) << 24;
        // Everything after the head is kept as the SID, 12 bytes for an entry of size 20. An entry
        // type with further fields there is therefore carried through unchanged, though its bytes
        // will not equal a plain SID in Grant.
        e.sid.assign(reinterpret_cast<const char*>(acl + at + 8), size - 8u);
        entries.push_back(std::move(e));
        at += size;
    }
    return entries;
}

std::span<const TCommandEntry> AccountStatementRows() {
    // Static, because the returned span only points at the rows and has to stay valid after the
    // call.
    static constexpr TCommandEntry rows[] = {
        {"Create Group", CreateGroupStatement},   {"Delete Group", DeleteGroupStatement},
        {"Create User", CreateUserStatement},     {"Delete User", DeleteUserStatement},
        {"Create Share", CreateShareStatement},   {"Delete Share", DeleteShareStatement},
        {"Set Access Control", SetAccessControlStatement},
    };
    return rows;
}

}  // namespace tarvex
