// The file table of the compiled script: per payload statement, its header line, the line
// "NEWHEADER", then pairs of lines (payload path, second line).
#pragma once
#include <string>
#include <vector>

#include "rtl/strings.h"

namespace tarvex {

// One pair of a payload statement's file-table block.
struct TFileTablePair {
    std::string source;  // relative to the payload folder
    std::string second;  // target sub-folder, setup file name or assembly name
};
// The block of `header` in the file table: false with an error text when the block is
// missing, has no "NEWHEADER" line or ends with half a pair.
bool ReadFileTableBlock(const rtl::TStringList& table, const std::string& header, std::vector<TFileTablePair>& pairs,
                        std::string& error);

}  // namespace tarvex
