// The file and folder query statements: "Does File/Folder Exist", "Get File Version", "Check
// File Version", "Check Disk Space", "Get Temporary File", "Extract Path", "Get INI File
// Settings", "Get XML File Settings", "Find All Files" (a search on a worker thread) and
// "Delete Files Recursive".
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "install/ProtectedFolders.h"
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

std::span<const TCommandEntry> FileStatementRows();

}  // namespace tarvex
