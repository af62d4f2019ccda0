// An extraction into a folder of the user's that happens whole or not at all.
#pragma once

#include <cstdint>
#include <string>

#include "zet/zet.h"

namespace tarvex {

// Extracts every file of the archive into `destination` (made first when missing, and kept) as
// ExtractArchiveFiles does. When the extraction fails, or `progress` stops it, it is taken
// back: the files and folders it made below the destination are removed, and a file it replaced comes back from the
// copy kept meanwhile in a folder made below `keepFolder` (a file it cannot keep a copy of is
// not replaced: the extraction fails). On failure `errorText` is the library's code ("#" and
// the number) with its cause in words, or the opening failure's text.
bool ExtractArchiveWhole(const std::string& archive, const std::string& password, const std::string& destination,
                         bool pathOption, bool overwriteAll, const std::string& keepFolder, std::string& errorText,
                         ZetProgressCallback progress);

// The cause of an extraction failure code in words ("" for a code without one).
std::string ArchiveFailureCause(int32_t code);

}  // namespace tarvex
