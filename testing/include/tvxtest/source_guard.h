// Guards of a meeting point in the source: every line outside it that takes one of the roads it
// wraps is counted per file and road, and the counts must be those of a list that says why each
// site is safe. A new site fails until it is listed (or goes through the meeting point); a
// listed site that is gone fails too, so that the list stays exact.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tvxtest {

// A site outside the meeting point: its file (relative to the source root), the road it takes,
// how many lines take it there, and why that is safe.
struct AllowedSite {
    const char* file;
    const char* road;
    int count;
    const char* why;
};

// A road and the test of whether a line takes it.
struct GuardedRoad {
    std::string name;
    std::function<bool(const std::string& line)> taken;
};

// Whether `line` calls `name`: the name whole, an opening parenthesis right after it.
inline bool CallsFunction(const std::string& line, const char* name) {
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_');
        if (starts && line.compare(at + std::strlen(name), 1, "(") == 0) return true;
    }
    return false;
}

// Roads that are calls of the named functions.
inline std::vector<GuardedRoad> CallRoads(const std::vector<const char*>& names) {
    std::vector<GuardedRoad> roads;
    for (const char* name : names) roads.push_back({name, [name](const std::string& line) { return CallsFunction(line, name); }});
    return roads;
}

// Counts, per file and road, the lines of the C++ sources under `trees` of `root` that take each
// road (tests, fuzz targets and the files of `meeting` left out; text after // is no code), and
// expects them to be the counts `allowed` lists; `what` says what an unlisted site does.
inline void ExpectOnlyAllowedSites(const std::filesystem::path& root, const std::vector<const char*>& trees,
                                   const std::vector<GuardedRoad>& roads, const std::vector<AllowedSite>& allowed,
                                   const std::set<std::string>& meeting, const char* what) {
    std::map<std::pair<std::string, std::string>, int> found;
    for (const char* tree : trees) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / tree)) {
            if (!entry.is_regular_file()) continue;
            const std::string rel = entry.path().lexically_relative(root).generic_string();
            const std::string ext = entry.path().extension().string();
            if ((ext != ".cpp" && ext != ".h") || rel.find("/tests/") != std::string::npos ||
                rel.find("/fuzz/") != std::string::npos || meeting.count(rel))
                continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                const size_t comment = line.find("//");
                if (comment != std::string::npos) line.resize(comment);
                for (const GuardedRoad& road : roads)
                    if (road.taken(line)) ++found[{rel, road.name}];
            }
        }
    }
    std::map<std::pair<std::string, std::string>, int> listed;
    for (const AllowedSite& a : allowed) listed[{a.file, a.road}] = a.count;
    for (const auto& [where, count] : found)
        EXPECT_EQ(listed.count(where) ? listed[where] : 0, count)
            << where.first << ": " << where.second << " " << what << " (or its count changed)";
    for (const auto& [where, count] : listed)
        EXPECT_TRUE(found.count(where)) << where.first << ": " << where.second << " is listed but no longer there";
}

}  // namespace tvxtest
