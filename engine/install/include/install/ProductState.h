// Whether the product is installed: natively (its four undo logs and the registry's cache
// entry of this revision) or by the Windows Installer.
#pragma once
#include <cstdint>
#include <string>

#include "install/MsiProperties.h"

namespace tarvex {

// Installed state answered for an installed product (the Windows Installer's "default").
inline constexpr int32_t kProductStateInstalled = 5;
// Not known to be installed.
inline constexpr int32_t kProductStateUnknown = -1;

// The key under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER whose default value names the
// revision cache folder of the installed version.
std::string IdentCacheKey(const std::string& productCode);
// That value: HKEY_LOCAL_MACHINE's key when it opens, else HKEY_CURRENT_USER's; empty when
// neither opens or the value cannot be read.
std::string IdentCacheValue(const std::string& productCode);

// The four undo logs (elements, data, weight, bitness) exist for this log base.
bool NativeLogsExist(const std::string& base);
// NATIVE_LOGGING when it names a base whose folder and four logs exist; else the engine
// cache + revision code + "\" + product code.
std::string GetNativeLogBase();
// Installed by the native engine in this revision.
bool IsNativelyInstalled();
// 5 when natively installed, else the Windows Installer's state of the product.
int32_t GetProductState(const std::string& productCode);

// A GUID in braces, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits of either case.
bool IsBracedGuid(const std::string& text);
// Whether a step that names a file, folder or key after the product code may use this code.
// False, with a setup-log line naming the step and the cause, when it is empty or not a braced
// GUID: such a name could be the temporary folder itself or another product's.
bool ProductCodeUsable(const std::string& code, const std::string& step);

// What is wrong with a code the engine names folders, files and keys after ("The revision
// code is empty", "The product code "..\\x" is not a GUID in braces"); empty when it is a
// braced GUID. `name` is "product code" or "revision code".
std::string ScriptCodeProblem(const std::string& name, const std::string& code);
// What is wrong with a product title ("The product title is empty"); empty when it is usable.
// The uninstall entry is the key named after the title: an empty or blank title would name
// the key that holds every product's entry.
std::string ScriptTitleProblem(const std::string& title);
// Raises an error naming the first unusable code of the two: a code that is empty or a path
// would make the engine cache's folders the cache root itself or somewhere outside it. A
// title given is checked too.
void CheckScriptCodes(const std::string& productCode, const std::string& revisionCode,
                      const std::string* title = nullptr);

// The installer's side (MsiQueryProductState, IsSamePackageCode) is in install/MsiProperties.h.

}  // namespace tarvex
