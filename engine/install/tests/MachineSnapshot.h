// A snapshot of everything a native install can change on the machine: files with their
// bytes and attributes (and the machine's rows of stored attributes), folders, registry keys and values, services, ODBC data sources and
// pending reboot operations. Two snapshots compare line by line.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/stores.h"
#include "tvxtest/files.h"
#include "win32/files.h"

namespace snapshot {

// Short content stamps: the size and a 64-bit hash of the bytes. The hash is the standard
// library's, compiled with optimisation: a loop here, in an unoptimised test program, went
// byte by byte over every file of the machine, the engine image of its cache among them.
inline std::string Stamp(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string_view>{}(bytes));
}

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every line of the machine's state; `skip` leaves out Windows paths (and registry paths)
// that start with one of its texts (compared without case).
inline std::set<std::string> Take(const std::filesystem::path& root, const std::vector<std::string>& skip = {}) {
    namespace fs = std::filesystem;
    const auto skipped = [&](const std::string& text) {
        for (const std::string& s : skip)
            if (text.size() >= s.size() && strncasecmp(text.c_str(), s.c_str(), s.size()) == 0) return true;
        return false;
    };
    std::set<std::string> lines;
    for (const auto& drive : fs::directory_iterator(root)) {
        if (!drive.is_directory() || drive.path().filename().string().rfind("drive_", 0) != 0) continue;
        for (auto it = fs::recursive_directory_iterator(drive.path()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string win = machine::HostToWindowsUtf8(it->path());
            if (skipped(win)) continue;
            // A link stands for itself: what it leads to (or that it leads nowhere).
            if (it->is_symlink()) {
                lines.insert("link " + win + " " + fs::read_symlink(it->path()).string());
                continue;
            }
            const DWORD attributes = GetFileAttributesA(win.c_str());
            if (it->is_directory()) {
                lines.insert("folder " + win + " " + std::to_string(attributes));
                continue;
            }
            const std::string bytes = tvxtest::ReadBytes(it->path());
            lines.insert("file " + win + " " + std::to_string(attributes) + " " + Stamp(bytes) + " " +
                         std::to_string(fs::last_write_time(it->path()).time_since_epoch().count()));
        }
    }
    machine::Db().Read([&](sqlite3* db) {
        std::map<int64_t, std::pair<int64_t, std::string>> keys;
        machine::Statement k(db, "SELECT id, parent, name FROM reg_keys");
        while (k.Step()) keys[k.Int(0)] = {k.Int(1), k.Text(2)};
        const auto path = [&](int64_t id) {
            std::string p;
            for (int64_t at = id; at != 0 && keys.count(at); at = keys[at].first)
                p = keys[at].second + (p.empty() ? "" : "\\" + p);
            return p;
        };
        for (const auto& [id, entry] : keys)
            if (!skipped(path(id))) lines.insert("key " + path(id));
        // The stored attributes of files, rows of their own: a row that holds what a file
        // would read anyway is still a change of the machine.
        machine::Statement a(db, "SELECT path, attrs FROM file_attrs");
        while (a.Step()) lines.insert("attrs " + a.Text(0) + " " + std::to_string(a.Int(1)));
        machine::Statement v(db, "SELECT key, name, type, data FROM reg_values");
        while (v.Step()) {
            const std::string p = path(v.Int(0));
            if (skipped(p)) continue;
            const auto blob = v.Blob(3);
            lines.insert("value " + p + " [" + v.Text(1) + "] " + std::to_string(v.Int(2)) + " " +
                         Hex(std::string(blob.begin(), blob.end())));
        }
        return 0;
    });
    for (const auto& s : machine::Services()) {
        std::string deps;
        for (const auto& d : s.dependencies) deps += d + "|";
        lines.insert("service " + s.name + " " + s.display_name + " " + std::to_string(s.state) + " " + s.path + " " +
                     deps + " " + s.account);
    }
    for (const auto& d : machine::DataSources()) {
        std::string attributes;
        for (const auto& a : d.attributes) attributes += a + "|";
        lines.insert("dsn " + d.name + " " + d.driver + " " + (d.system ? "system " : "user ") + attributes);
    }
    for (const auto& op : machine::PendingOperations()) lines.insert("pending " + op.source + " -> " + op.target);
    return lines;
}

// The lines only one side has, marked "-" (before) and "+" (after).
inline std::string Difference(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string text;
    for (const auto& line : before)
        if (!after.count(line)) text += "- " + line + "\n";
    for (const auto& line : after)
        if (!before.count(line)) text += "+ " + line + "\n";
    return text;
}

}  // namespace snapshot
