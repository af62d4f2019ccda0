// Tokens of the layer, shared by the security, process and system-information areas.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win32/types.h"

namespace win32::detail {

struct TokenPrivilege {
  std::string name;
  DWORD attributes = 0;  // SE_PRIVILEGE_ENABLED ...
};

// A token: the engine's own is live (its privileges are the profile's with the changes made
// in this process); every other one is a frozen copy.
struct TokenState {
  bool live = false;
  std::string user, domain;
  DWORD integrity = 0x2000;
  bool elevated = false;
  DWORD grant = 0xF01FF;  // what MAXIMUM_ALLOWED gives
  std::vector<TokenPrivilege> privileges;  // copies only
};

std::shared_ptr<TokenState> EngineToken();
// A frozen copy of any token (the live one as it reads now).
std::shared_ptr<TokenState> CopyToken(const TokenState& token);
std::vector<TokenPrivilege> PrivilegesOf(const TokenState& token);
DWORD IntegrityOf(const TokenState& token);
bool ElevatedOf(const TokenState& token);
// The desktop shell's token as the profile describes it.
std::shared_ptr<TokenState> ShellToken();
// A medium-integrity token of a logon user, without privileges.
std::shared_ptr<TokenState> LogonToken(const std::string& user, const std::string& domain);

HANDLE NewTokenHandle(std::shared_ptr<TokenState> token, DWORD access);
std::shared_ptr<TokenState> TokenOfHandle(HANDLE handle, DWORD* access = nullptr);

// The text the process store keeps ("integrity=0x2000;elevated=0;user=U;domain=D;privileges=A:2,B:0")
// and back.
std::string TokenText(const TokenState& token);
std::shared_ptr<TokenState> TokenFromText(const std::string& text);

DWORD IntegrityRid(const std::string& level);
// The privilege is held and enabled on the engine's token.
bool EngineHasEnabled(const std::string& privilege);

// Handle values the layer hands out for its objects (never reused).
uintptr_t NextHandleValue();

}  // namespace win32::detail
