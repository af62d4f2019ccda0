// The file and folder query statements: "Does File/Folder Exist", "Get File Version", "Check
// File Version", "Check Disk Space", "Get Temporary File", "Extract Path", "Get INI File
// Settings", "Get XML File Settings", "Find All Files" (a search on a worker thread) and
// "Delete Files Recursive".
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "script/CommandTable.h"

namespace tarvex {

// The items joined with the delimiter; an item that holds a blank, a control character, a
// double quote or the delimiter is written between double quotes with its inner double quotes
// doubled. One empty item is written as two double quotes.
std::string DelimitedText(const std::vector<std::string>& items, char delimiter);

// "Extract Path": the part of the (path-normalized) path that the code selects; any other code
// leaves the path as it is.
std::string ExtractPathPart(const std::string& path, int32_t code);

// A reference version text major.minor.release.build as four numbers: a part followed by a
// dot must be a number (rtl::EConvertError otherwise), a missing or bad last part counts 0.
void ParseReferenceVersion(const std::string& text, uint32_t (&parts)[4]);

// Why "Delete Files Recursive" must not work on a folder: an empty folder part, a drive or
// share root, a folder of the system (Windows, system, program files, users, the user's
// profile) or one that holds such a folder. Folders are compared as the machine resolves
// them (trailing dots and blanks, "\\?\" prefixes, short names and links all lead to the
// folder they name), and as written. Empty when the folder may be emptied.
std::string ProtectedFolderReason(const std::string& folderWithMask);

// The host folder that a Windows folder names, every link on the way and at its end followed
// and no trailing separator; empty when the machine cannot resolve it.
std::string ResolvedHostFolder(const std::string& folder);

// Whether `folder` lies strictly beneath `root`, both as the machine resolves them. False
// when either cannot be resolved.
bool FolderBeneath(const std::string& folder, const std::string& root);

std::span<const TCommandEntry> FileStatementRows();

}  // namespace tarvex
