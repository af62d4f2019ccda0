// The engine's registry layer: typed readers and writers over the ANSI
// registry functions, with one process-wide view flag OR-ed into the access
// mask of every key it opens, and the switches for the target platform's
// registry view and for file-system redirection.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/registry.h"

namespace tarvex::sys {

using TByteArray = std::vector<uint8_t>;

// 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY.
extern std::atomic<uint32_t> RegViewFlag;

// Writers: create the key when missing, then set the value. `error` is 0 or
// the system error code of the call that failed.
bool RegWriteValue(HKEY root, const std::string& key, const std::string& name, DWORD& error, DWORD size,
                   const void* data, DWORD type);
bool RegWriteString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                    const std::string& text);
bool RegWriteExpandString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                          const std::string& text);
// `text` holds the strings separated by single zero bytes.
bool RegWriteMultiString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                         const std::string& text);
bool RegWriteDWord(HKEY root, const std::string& key, const std::string& name, DWORD& error, uint32_t value);
bool RegWriteBinary(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                    const TByteArray& bytes);

// Readers: true only when the value exists with the expected type.
bool RegReadValue(HKEY root, const std::string& key, const std::string& name, DWORD& error, DWORD& size,
                  TByteArray& buffer, DWORD expected_type);
// The path form: key and value name joined by a backslash.
bool RegReadValueByPath(HKEY root, const std::string& value_path, DWORD expected_type, DWORD& error, DWORD& size,
                        TByteArray& buffer);
bool RegReadValueByPath(HKEY root, const std::string& value_path, DWORD expected_type, DWORD& size,
                        TByteArray& buffer);
bool RegReadString(HKEY root, const std::string& key, const std::string& name, DWORD& error, std::string& text);
bool RegReadExpandString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                         std::string& text);
// The text keeps the zero-byte separators and the zero byte that ends the last string.
bool RegReadMultiString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                        std::string& text);
bool RegReadMultiStringByPath(HKEY root, const std::string& value_path, std::string& text);
// The raw bytes as text; its length is the data size.
bool RegReadBinaryByPath(HKEY root, const std::string& value_path, std::string& text);
bool RegReadDWord(HKEY root, const std::string& key, const std::string& name, DWORD& error, uint32_t& value);

bool RegKeyExists(HKEY root, const std::string& key);
bool RegValueExists(HKEY root, const std::string& key, const std::string& name);
bool RegKeyHasDefaultValue(HKEY root, const std::string& key);
bool RegGetValueType(HKEY root, const std::string& key, const std::string& name, DWORD& type);

bool RegRemoveValue(HKEY root, const std::string& key, const std::string& name, DWORD& error);
// True when the key opens, in the view of RegViewFlag, and holds neither a subkey nor a
// value; `missing` (when given) tells a key that does not open from one that holds something.
bool RegKeyIsEmpty(HKEY root, const std::string& key, bool* missing = nullptr);
// Removes a key without subkeys, in the view of RegViewFlag when RegDeleteKeyExA exists.
bool RegRemoveKey(HKEY root, const std::string& key_path, DWORD& error);

// Names joined with CR LF. False when the key does not open, and when the
// listing stops early (a name too long for the 1,024-character buffer).
bool RegListValueNames(HKEY root, const std::string& key, std::string& text);
bool RegListSubKeyNames(HKEY root, const std::string& key, std::string& text);

// Hex digit pairs to bytes; stops quietly at the first pair that is not hex.
void HexToBytes(const std::string& text, TByteArray& bytes);

// Deletes the last key of the path in the 64-bit view.
bool RegDeleteKey64(HKEY root, const std::string& key_path);

bool IsWow64();
void SetRegistryViewForTarget();
void ResetRegistryView();
void DisableFsRedirection(bool force);
void RevertFsRedirection(bool force);

// Root handle of a script root number 0..4 (HKCR, HKCU, HKLM, HKU, HKCC); null otherwise.
HKEY RootKeyOfNumber(int32_t number);

}  // namespace tarvex::sys
