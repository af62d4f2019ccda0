// The one check every delete by folder and mask passes before it removes anything: the
// statements' recursive delete, the native engine's Delete Files and a move out of a folder.
#pragma once
#include <string>

namespace tarvex {

// Why a delete must not work on a folder: an empty folder part, a drive or share root, a
// folder of the system (Windows, system, program files, users, the user's profile) or one
// that holds such a folder. Folders are compared as the machine resolves them (trailing dots
// and blanks, "\\?\" prefixes, short names and links all lead to the folder they name), and
// as written. Empty when the folder may be emptied. `folderWithMask` is the folder with a
// trailing backslash and a mask (the mask may be empty).
std::string ProtectedFolderReason(const std::string& folderWithMask);

// Why a delete (or move) of the files of `folder` that match `mask` must not happen: no
// folder given, a mask that is a path rather than a file name pattern (a separator, a drive,
// "." or ".."), or ProtectedFolderReason of the folder. Empty when it may go on.
std::string MaskDeleteRefusal(const std::string& folder, const std::string& mask);

// The host folder that a Windows folder names, every link on the way and at its end followed
// and no trailing separator; empty when the machine cannot resolve it.
std::string ResolvedHostFolder(const std::string& folder);

// Whether `folder` lies strictly beneath `root`, both as the machine resolves them. False
// when either cannot be resolved.
bool FolderBeneath(const std::string& folder, const std::string& root);

}  // namespace tarvex
