// The support folders' records in machine.db: the folder's Windows path, its run's host
// process and that process's start time (a process id reused by a later process is not the
// run's).
#include "install/SupportFolders.h"

#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "install/SetupLog.h"
#include "machine/database.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "rtl/strings.h"
#include "system/FileUtils.h"
#include "win32/files.h"

namespace tarvex {

namespace {

constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS support_folders(path TEXT PRIMARY KEY COLLATE NOCASE, host_pid INTEGER NOT NULL, "
    "host_start INTEGER NOT NULL)";

struct TRecord {
    std::string path;
    int64_t pid = 0, start = 0;
};

}  // namespace

// Each function here creates the table inside its own write, so they work in any order on a new
// database. A std::exception is only logged, and the caller goes on.
void RecordSupportFolder(const std::string& folder) {
    try {
        const int64_t pid = ::getpid();
        // A start time that cannot be read is stored as 0.
        const int64_t start = machine::HostProcessStart(pid).value_or(0);
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kTable).Step();
            machine::Statement s(db, "INSERT OR REPLACE INTO support_folders VALUES(?, ?, ?)");
            s.Bind(1, folder).Bind(2, pid).Bind(3, start);
            s.Step();
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < The support folder " + folder + " is not recorded: " + e.what() + " >");
    }
}

void ForgetSupportFolder(const std::string& folder) {
    try {
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kTable).Step();
            machine::Statement s(db, "DELETE FROM support_folders WHERE path = ?");
            s.Bind(1, folder);
            s.Step();
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < The record of the support folder " + folder + " stays: " + e.what() + " >");
    }
}

void RemoveLeftSupportFolders() {
    std::vector<TRecord> records;
    try {
        // The rows are copied out first, so the file work and ForgetSupportFolder's own write run
        // after this one has ended.
        records = machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kTable).Step();
            std::vector<TRecord> out;
            machine::Statement s(db, "SELECT path, host_pid, host_start FROM support_folders");
            while (s.Step()) out.push_back({s.Text(0), s.Int(1), s.Int(2)});
            return out;
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < The support folders of earlier runs are not looked at: " + std::string(e.what()) + " >");
        return;
    }
    for (const TRecord& r : records) {
        if (r.pid == ::getpid()) continue;
        const auto start = machine::HostProcessStart(r.pid);
        // With pid 812 and start 5000 recorded, a process 812 started at 5000 keeps the folder.
        // One started at 9000 has reused the id, and no start time at all also counts as ended.
        if (start && *start == r.start) continue;  // its run goes on
        // A support folder (never through a link put at its name), or a run's own file.
        const DWORD attributes = GetFileAttributesA(r.path.c_str());
        const bool folder = !r.path.empty() && r.path.back() == '\\';
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            WriteSetupLog("        < " + r.path + ", left by a run that ended without removing it, is removed >");
            // What is on disk must match the recorded kind, so a file now standing at a folder's
            // name is left alone.
            if (folder && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                for (int i = 0; i < 3; ++i) sys::DeleteFolderContents(r.path, true);
                // This removes only an empty directory, hence the emptying before it. A failure
                // shows in the attributes read next.
                RemoveDirectoryA(r.path.c_str());
            } else if (!folder && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileA(r.path.c_str());
            }
        }
        const DWORD after = GetFileAttributesA(r.path.c_str());
        // The record goes once nothing of its kind is found at the path. If the removal failed it
        // stays, and a later call tries again.
        if (after == INVALID_FILE_ATTRIBUTES || (folder && !(after & FILE_ATTRIBUTE_DIRECTORY)) ||
            (!folder && (after & FILE_ATTRIBUTE_DIRECTORY)))
            ForgetSupportFolder(r.path);
    }
}

}  // namespace tarvex
