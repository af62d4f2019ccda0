// The file table of the compiled script: the block of one payload statement.
#include "install/FileTable.h"

namespace tarvex {

// The table is a flat list of pairs. For A, NEWHEADER, x, y, B, NEWHEADER the header A gives the
// one pair x, y. After a false return, pairs may hold the part already read.
bool ReadFileTableBlock(const rtl::TStringList& table, const std::string& header, std::vector<TFileTablePair>& pairs,
                        std::string& error) {
    pairs.clear();
    int32_t start = -1;
    // Steps of two compare only the first half of each pair, so a second half equal to the header
    // never matches.
    for (int32_t i = 0; i < table.Count(); i += 2)
        if (table[i] == header) {
            start = i;
            break;
        }
    if (start < 0 || header.empty()) {
        error = "The file table holds no block for the header \"" + header + "\"";
        return false;
    }
    if (start + 1 >= table.Count() || table[start + 1] != "NEWHEADER") {
        error = "The file table block \"" + header + "\" has no NEWHEADER line";
        return false;
    }
    for (int32_t i = start + 2; i < table.Count(); i += 2) {
        if (i + 1 >= table.Count()) {
            error = "The file table block \"" + header + "\" ends with half a pair";
            return false;
        }
        // The next block's header ends this one.
        if (table[i + 1] == "NEWHEADER") break;
        pairs.push_back({table[i], table[i + 1]});
    }
    return true;
}

}  // namespace tarvex
