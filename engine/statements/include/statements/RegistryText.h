// The texts that "Read Registry" and "Check Registry" make of a registry value: its type and
// raw bytes as the registry holds them, turned into one script text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex {

// The words the two statements store when no value text comes out.
inline constexpr const char* kRegNoKey = "NO$KEY";
inline constexpr const char* kRegNoValue = "NO$VALUE";
inline constexpr const char* kRegReadError = "READ$ERROR";
inline constexpr const char* kRegUnknownType = "UNKNOWN$TYPE";

// Every byte as two upper-case hexadecimal digits, in order, without separators.
std::string BytesToHexText(const uint8_t* data, size_t size);

// The value's text by its type: strings (REG_SZ, REG_EXPAND_SZ) up to their first zero byte,
// references left as written; REG_DWORD as an unsigned decimal number; REG_BINARY as
// hexadecimal digits; REG_MULTI_SZ as its strings joined with "$NEWLINE$" (the list ends at
// its first empty string or at the end of the data). False for any other type, which has no
// text.
bool RegistryValueText(uint32_t type, const uint8_t* data, size_t size, std::string& text);

// "Read Registry" stores the empty text where "Check Registry" stores one of the four words.
bool IsRegistryResultWord(const std::string& text);

}  // namespace tarvex
