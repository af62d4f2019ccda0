// Shortcut application identities, and pinning programs to (or unpinning them from) the
// taskbar and the Start menu through the shell's own context-menu verbs, found by their
// localized captions. Paths are ANSI texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvex::sys {

// Writes the identifier into the shortcut's property store (application user model
// identity) and saves the shortcut. Nothing happens when the file is missing, when
// PropVariantClear (ole32.dll) or SHStrDupW (shlwapi.dll) is missing, or on any error.
void SetShortcutAppUserModelID(const std::string& shortcut, const std::string& identity);

// The system folder with a trailing backslash.
std::string GetSystemFolderPath();
// The user's "...\Microsoft\Internet Explorer\Quick Launch\" folder, from the AppData value of
// the user's Shell Folders key; empty when the value is missing or cannot be read.
std::string GetQuickLaunchFolder();
// String `id` of the module file (a resource-only file too); empty when missing.
std::string LoadStringFromModule(const std::string& module, uint32_t id);

// Every localized caption of the pin (or unpin) verb of the taskbar (or the Start menu):
// sorted, without duplicates (compared without case).
std::vector<std::string> VerbCaptions(bool pin, bool taskbar);
// Whether the caption is one of VerbCaptions(pin, taskbar): compared without case, then
// once more with every "&" removed from both sides.
bool IsPinVerb(const std::string& caption, bool pin, bool taskbar);
bool IsPinVerb(const std::string& caption, const std::vector<std::string>& captions);

// Told each verb looked at: (caption, index from 1, 0, verb count).
using TPinVerbCallback = std::function<void(const std::string& caption, int32_t index, int32_t minimum,
                                            int32_t count)>;

// Pins (pin true) or unpins the file on the taskbar and/or the Start menu. When the file's
// verbs do not do it, the alternate file (a program the shortcut starts) is pinned in its
// place and its pinned links take the file's name. `result` becomes "FILE" when neither
// file exists, "EXCEPT" when the shell's automation failed, and is empty otherwise.
void PinShellItem(const std::string& file, const std::string& alternate, bool taskbar, bool startMenu, bool pin,
                  const TPinVerbCallback& callback, std::string& result);

}  // namespace tarvex::sys
