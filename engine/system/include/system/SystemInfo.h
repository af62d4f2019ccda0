// Read-only questions about the machine, the account, the display and the
// operating system. Failures come back as empty texts, false or zero.
#pragma once

#include <cstdint>
#include <string>

#include "win32/types.h"

namespace tarvex::sys {

std::string QueryComputerName();
// The account name (want_user) or its domain.
std::string QueryUserOrDomainName(bool want_user);
void QueryRegisteredOwner(std::string& owner, std::string& organization);
// The long form of every component; quotes and one trailing backslash go.
std::string ExpandLongPathName(const std::string& path);
std::string QueryShortPathName(const std::string& path);
bool IsTokenElevated();
bool IsAdministrator();
bool IsGroupMember(uint32_t rid);
bool IsAdminGroupMember();
bool IsUsersGroupMember();
bool IsPowerUsersGroupMember();
bool IsGuestsGroupMember();
void QueryWindowsLanguage(std::string& name, uint16_t& language_id);
void QueryColorDepth(int32_t& bits_per_pixel);
std::string FindFirstCDROMDrive();
std::string QueryBootDir();
void QueryMemoryStatus(bool totals, uint64_t& physical, uint64_t& page_file, uint64_t& virtual_memory);
// The folder with a trailing backslash; empty when no source gives one.
std::string QuerySpecialFolder(int32_t csidl);
bool QueryFileVersion(const std::string& path, uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build,
                      uint32_t& version_ms, uint32_t& version_ls);
void QueryScreenSize(int32_t& width, int32_t& height);
void QueryOSVersion(bool& is_nt, uint32_t& major, uint32_t& minor, uint32_t& service_pack);

}  // namespace tarvex::sys
