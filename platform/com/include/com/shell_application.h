// The shell's automation object "Shell.Application": folders by path, their items,
// and the items' context-menu verbs, late-bound through IDispatch.
//
//   Shell.Namespace(folder)      a Folder, or Nothing when the folder does not exist
//   Folder.ParseName(name)       a FolderItem, or Nothing when the item does not exist
//   FolderItem.Verbs()           the item's verbs (FolderItemVerbs: Count, Item(0-based index))
//   FolderItemVerb.Name / DoIt   the verb's caption and its action
//
// Every existing item has the verb "&Open". Programs (".exe") and shortcuts to programs
// also offer the pin verbs the machine's Windows version has: the Start menu from 5.1 on,
// the taskbar from 6.1 on, "pin" while the item is not pinned there and "unpin" while it is.
// Their captions are the string table entries 5381/5382 (Start menu) and 5386/5387
// (taskbar) of the user's language: "<system>\<ll-CC>\shell32.dll.mui" from Windows 6.0
// on, "<system>\shell32.dll" before; a verb without a caption is not offered.
// Pinning places a link named after the item (without its extension) plus ".lnk" in
// "<AppData>\Microsoft\Internet Explorer\Quick Launch\User Pinned\TaskBar\" or
// "...\StartMenu\" (a shortcut is copied, a program gets a new link to it); unpinning
// deletes it. Every DoIt is recorded on the machine: kind "ShellVerb", detail
// "<role>|<item path>" with role Open, PinTaskBar, UnpinTaskBar, PinStartMenu or
// UnpinStartMenu.
#pragma once
#include <string>

#include "com/guid.h"
#include "com/hresult.h"

extern const CLSID CLSID_Shell;  // {13709620-C279-11CE-A49E-444553540000}

namespace com::shell_application {

// Writes HKCR\Shell.Application (with its CLSID) and HKCR\CLSID\{13709620-...}\InprocServer32
// = "shell32.dll" in the machine registry.
HRESULT RegisterShellApplicationClass();

// The folder the shell keeps pinned links of one kind in ("TaskBar" or "StartMenu"),
// with a trailing backslash; empty when the user's application data folder is unknown.
std::string PinnedFolder(const std::string& kind);

}  // namespace com::shell_application
