// The reader of an undo log set: the four files (elements, data, weights, bitness) into
// entries. The files come from disk and may be cut short, edited or left by another
// version: nothing here trusts them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// The lines of a log file: ended by CR LF (a lone LF is accepted); a last line without an
// end counts; no line follows the last end.
std::vector<std::string> SplitLogLines(std::string_view text);

struct TUndoLogEntry {
    std::string element;              // the undo action name
    std::vector<std::string> items;   // the data line's items
    int64_t weight = 0;
    std::string platform;
    // Empty for an entry that can be carried out; else why it is skipped.
    std::string skipped;
};

struct TUndoLogSet {
    std::vector<TUndoLogEntry> entries;  // in log order (oldest first)
    int64_t totalWeight = 0;             // of the entries not skipped
    // A data, weight or bitness file has fewer lines than the elements file.
    bool shortFile = false;
};

// Reads the four files' texts into entries and checks each entry's data.
TUndoLogSet ParseUndoLogSet(std::string_view elements, std::string_view data, std::string_view weights,
                            std::string_view bitness);

// The data items of a data line; for the actions whose lines may have been quoted once more,
// a line of exactly one item is parsed again from that item.
std::vector<std::string> ParseUndoData(const std::string& element, const std::string& line);

// A full Windows path with a drive letter that names something below the drive root, with
// no "." or ".." level and no empty level.
bool IsSafeUndoPath(const std::string& path);

// A full Windows path with a drive letter as the machine resolves it, lexically: "/" read as
// "\", empty and "." levels dropped, ".." taking the level before it, trailing dots and
// blanks of a level dropped; a trailing backslash kept. Any other path, or one whose ".."
// climbs above the drive, comes back unchanged.
std::string LexicalWindowsPath(const std::string& path);

// The registry root of a recorded signed decimal number; false for any other number.
bool UndoRootOfNumber(const std::string& text, uintptr_t& handle, std::string& displayName);

}  // namespace tarvex
