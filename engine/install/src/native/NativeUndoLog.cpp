/*
 * Turns the texts of an undo log set into entries that are either ready to carry out or marked
 * with the reason they are skipped. ParseUndoLogSet splits the four texts into lines, pairs them
 * by index and lets ParseUndoData break each data line into items. Weight, platform and items are
 * then checked in that order, and the first complaint becomes the entry's skip reason. A bad line
 * costs one entry, while a missing line leaves the whole set without entries. The path and root
 * checks also stand alone, working on the text they are given without looking at disk or registry.
 */
#include "NativeUndoLog.h"

#include <charconv>

#include "rtl/strings.h"

namespace tarvex {

namespace {

// A hostile line may nest its quoting deeply: the re-parse gives up after this many rounds.
constexpr int kMaxReparse = 8;

// An exact, case-sensitive match: an element not listed here keeps its first parse, even when that
// gives a single item.
bool ReparsesSingleItem(const std::string& element) {
    return element == "Delete Registry" || element == "Delete ODBC Driver" || element == "Remove ODBC DSN" ||
           element == "Delete Environment" || element == "Remove INI Entry";
}

// Sets weight only on success. A minus sign is accepted, but a plus sign, a leading blank or a
// number beyond 32 bits such as 2147483648 is not.
bool ParseWeight(std::string_view text, int64_t& weight) {
    // A 32-bit decimal number, as the log writes it.
    int32_t value = 0;
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text: "12x" yields 12 but stops before the x.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    weight = value;
    return true;
}

bool ValidPlatform(const std::string& text) { return text == "Win32" || text == "x64" || text == "ia64"; }

// Why the entry's data cannot be carried out; empty when it can.
std::string CheckItems(const std::string& element, const std::vector<std::string>& items) {
    const auto item = [&](size_t n) -> const std::string& {
        // Static, because the lambda returns a reference that must outlive the call; a missing
        // item thus reads the same as an empty one.
        static const std::string kEmpty;
        return n < items.size() ? items[n] : kEmpty;
    };
    // A missing item fails here too, since an empty text is too short to be a path.
    const auto path = [&](size_t n) { return IsSafeUndoPath(item(n)) ? std::string() : "unsafe path"; };
    const auto root = [&](size_t n) {
        uintptr_t handle = 0;
        std::string name;
        return UndoRootOfNumber(item(n), handle, name) ? std::string() : "unknown registry root";
    };
    if (element == "Delete Registry") {
        if (items.size() < 3) return "too few items";
        if (std::string e = root(0); !e.empty()) return e;
        if (item(1).empty()) return "empty key";
        // Items from the fourth on are optional, but one that is present must name a level. The
        // third may be empty.
        for (size_t i = 3; i < items.size(); ++i)
            if (items[i].empty()) return "empty key level";
        return {};
    }
    if (element == "Delete File" || element == "Unshare File" || element == "Unshare Self Registering File" ||
        element == "Unregister File")
        return path(0);
    if (element == "Delete Folder") {
        if (items.empty()) return "no folder";
        for (size_t i = 0; i < items.size(); ++i)
            if (!IsSafeUndoPath(items[i])) return "unsafe path";
        return {};
    }
    if (element == "Delete ODBC Driver") {
        if (item(0).empty() || item(0).find('\\') != std::string::npos) return "bad driver name";
        if (std::string e = path(1); !e.empty()) return e;
        return item(2).empty() ? std::string() : path(2);
    }
    if (element == "Remove ODBC DSN" || element == "Delete Service" || element == "Remove Assembly")
        return item(0).empty() ? "empty name" : std::string();
    if (element == "Delete Environment") {
        if (items.size() < 6) return "too few items";
        if (std::string e = root(0); !e.empty()) return e;
        return item(2).empty() ? "empty name" : std::string();
    }
    if (element == "Remove INI Entry") {
        if (items.size() < 3) return "too few items";
        return path(0);
    }
    if (element == "Restore INI Entry") {
        // UndoRestoreIni reads items[3] without looking at the count, so the value must be present
        // here, even if empty.
        if (items.size() < 4) return "too few items";
        return path(0);
    }
    if (element == "Delete INI File") return path(0);
    if (element == "Delete INI Section") {
        if (items.size() < 2) return "too few items";
        return path(0);
    }
    if (element == "Move File Back") {
        if (items.size() < 2) return "too few items";
        if (std::string e = path(0); !e.empty()) return e;
        return path(1);
    }
    if (element == "Cancel Pending Move") {
        // An empty target: the deletion of a file moved aside.
        if (items.size() < 2) return "too few items";
        // Items 2 and 3 may be missing or empty; a path is checked only where one is given.
        if (std::string e = path(0); !e.empty()) return e;
        if (std::string e = item(1).empty() ? std::string() : path(1); !e.empty()) return e;
        if (std::string e = item(2).empty() ? std::string() : path(2); !e.empty()) return e;
        return item(3).empty() ? std::string() : path(3);
    }
    if (element == "Restore File") {
        if (items.size() < 2) return "too few items";
        if (std::string e = path(0); !e.empty()) return e;
        return path(1);
    }
    if (element == "Restore Registry") {
        if (items.size() < 5) return "too few items";
        if (std::string e = root(0); !e.empty()) return e;
        if (item(1).empty()) return "empty key";
        uint32_t type = 0;
        const std::string& t = item(3);
        // Parsed as unsigned, so a type with a minus sign is refused.
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), type);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return "bad value type";
        const std::string& hex = item(4);
        // The same form BytesOfHex takes: whole pairs of digits in either case. An empty text
        // passes and means a value of no bytes.
        if (hex.size() % 2 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
            return "bad value data";
        return {};
    }
    // An element that no branch names gets no complaint, so a new action needs its own branch to
    // have its items checked.
    return {};
}

}  // namespace

std::vector<std::string> SplitLogLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        size_t stop = end;
        // Takes off one CR at most, and never reaches back into the line before. Blank lines are
        // kept, because the logs are paired by line number.
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ParseUndoData(const std::string& element, const std::string& line) {
    std::vector<std::string> items = rtl::FromCommaText(line);
    if (!ReparsesSingleItem(element)) return items;
    // Example: a line holding "a,b" in quotes first gives the one item a,b; the next round splits
    // it into a and b, and two items end the loop.
    for (int round = 0; round < kMaxReparse && items.size() == 1; ++round) {
        std::vector<std::string> again = rtl::FromCommaText(items[0]);
        // An item that parses to itself is really a single item, and further rounds would change
        // nothing.
        if (again.size() == 1 && again[0] == items[0]) break;
        items = std::move(again);
    }
    return items;
}

bool IsSafeUndoPath(const std::string& path) {
    if (path.size() < 4) return false;
    const char drive = path[0];
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) || path[1] != ':' || path[2] != '\\')
        return false;
    // Every level after the drive: not empty (but a trailing backslash), not "." or "..".
    size_t start = 3;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view level(path.data() + start, end - start);
        if (level.empty() || level == "." || level == "..") return false;
        // Levels are split at backslashes only, so a slash could hide a climb: in C:\a/..\b the
        // level reads a/.. and would pass the test above.
        if (level.find_first_of("/\r\n") != std::string_view::npos) return false;
        // Without the cast, bytes above 127 could be negative where char is signed and be refused
        // as control characters.
        for (char c : level)
            if (static_cast<unsigned char>(c) < 32) return false;
        start = end + 1;
    }
    return true;
}

std::string LexicalWindowsPath(const std::string& path) {
    if (path.size() < 3 || !((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) ||
        path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
        return path;
    std::vector<std::string> levels;
    size_t start = 3;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        std::string level = path.substr(start, end - start);
        // Moved on before the tests below, whose continue would otherwise read the same level
        // forever.
        start = end + 1;
        if (level.empty() || level == ".") continue;
        if (level == "..") {
            if (levels.empty()) return path;
            levels.pop_back();
            continue;
        }
        while (!level.empty() && (level.back() == '.' || level.back() == ' ')) level.pop_back();
        // A level made only of dots, such as "...", is trimmed to nothing and dropped.
        if (!level.empty()) levels.push_back(std::move(level));
    }
    std::string out = path.substr(0, 2) + "\\";
    for (size_t i = 0; i < levels.size(); ++i) out += (i ? "\\" : "") + levels[i];
    const char last = path.back();
    // With no levels left the result is the root, which already ends in a backslash.
    if ((last == '\\' || last == '/') && !levels.empty()) out += "\\";
    return out;
}

bool UndoRootOfNumber(const std::string& text, uintptr_t& handle, std::string& displayName) {
    int32_t value = 0;
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    static const char* const kNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                         "HKEY_USERS"};
    // Shifts the four predefined roots to 0 through 3: -2147483646 gives 2, HKEY_LOCAL_MACHINE.
    // The sum is made in 64 bits so that it cannot overflow.
    const int64_t index = static_cast<int64_t>(value) + 2147483648LL;
    if (index < 0 || index > 3) return false;
    // Going through 32 unsigned bits keeps the sign from spreading into a 64-bit handle:
    // -2147483646 becomes 0x80000002.
    handle = static_cast<uintptr_t>(static_cast<uint32_t>(value));
    displayName = kNames[index];
    return true;
}

TUndoLogSet ParseUndoLogSet(std::string_view elements, std::string_view data, std::string_view weights,
                            std::string_view bitness) {
    TUndoLogSet set;
    std::vector<std::string> e = SplitLogLines(elements), b = SplitLogLines(bitness);
    const std::vector<std::string> d = SplitLogLines(data), w = SplitLogLines(weights);
    // Only too few lines count. Extra ones are ignored, as FlushEntries writes the elements log
    // last and a kill can leave the others longer.
    if (d.size() < e.size() || w.size() < e.size() || b.size() < e.size()) {
        set.shortFile = true;
        return set;
    }
    set.entries.reserve(e.size());
    for (size_t i = 0; i < e.size(); ++i) {
        TUndoLogEntry entry;
        // The line is moved out, so from here on the element must be read from the entry.
        entry.element = std::move(e[i]);
        entry.platform = std::move(b[i]);
        entry.items = ParseUndoData(entry.element, d[i]);
        if (!ParseWeight(w[i], entry.weight)) {
            entry.skipped = "weight is not a number";
            entry.weight = 0;
        } else if (!ValidPlatform(entry.platform)) {
            entry.skipped = "unknown platform";
        } else {
            entry.skipped = CheckItems(entry.element, entry.items);
        }
        if (entry.skipped.empty()) set.totalWeight += entry.weight;
        // Skipped entries are kept as well, so an entry's index stays its line number in the logs.
        set.entries.push_back(std::move(entry));
    }
    return set;
}

}  // namespace tarvex
