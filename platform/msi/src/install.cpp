// Installs, advertisements, reinstalls, removals and patches of packages, with the run's
// messages, cancel, failure undo, files in use, the run lock and the run log.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handles.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "msi/msi.h"
#include "msi/package.h"
#include "store.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/message.h"
#include "win32/msgbox.h"
#include "win32/registry.h"
#include "win32/shell.h"

namespace msi {

namespace {

// ---- process-wide state of the service, guarded by g_mutex ----
std::mutex g_mutex;
INSTALLUILEVEL g_uiLevel = 1;
INSTALLUI_HANDLERA g_handler = nullptr;
DWORD g_filter = 0;
LPVOID g_context = nullptr;
std::string g_logFile;
DWORD g_logMode = 0;
DWORD g_logAttributes = 0;
std::atomic<bool> g_running{false};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

bool SameText(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

std::string WithBackslash(std::string s) {
    if (!s.empty() && s.back() != '\\') s += '\\';
    return s;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) out.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The product code in the registry's packed form: each group's characters reversed as the
// installer stores them (the first three groups whole, the last two byte by byte).
std::string PackedCode(const std::string& code) {
    std::string hex;
    for (char c : code)
        if (isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (hex.size() != 32) return hex;
    std::string out;
    const auto rev = [&](size_t from, size_t n) {
        for (size_t i = 0; i < n; ++i) out += hex[from + n - 1 - i];
    };
    rev(0, 8);
    rev(8, 4);
    rev(12, 4);
    for (size_t i = 16; i < 32; i += 2) rev(i, 2);
    return out;
}

bool IsHiddenName(const std::string& name, const std::string& hiddenList) {
    const std::string u = Upper(name);
    if (u.find("PASSWORD") != std::string::npos || u.find("PASSWD") != std::string::npos ||
        u.find("PWD") != std::string::npos)
        return true;
    for (const auto& h : Split(hiddenList, ';'))
        if (h == name) return true;
    return false;
}

std::string NowText(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof(buffer), format, &tm);
    return buffer;
}

// ---- the run log: appended in the encoding the file already has (UTF-16LE behind its byte
// order mark, else ANSI) ----
// The values of the running installation's hidden properties, longest first: every line
// of the log has them masked, whatever property or message carries them.
std::vector<std::string> g_hiddenValues;

std::string MaskedLine(std::string line, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets)
        for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 8))
            line.replace(at, secret.size(), "********");
    return line;
}

void AppendLog(const std::string& raw) {
    std::string file, line;
    {
        std::lock_guard lock(g_mutex);
        file = g_logFile;
        line = MaskedLine(raw, g_hiddenValues);
    }
    if (file.empty()) return;
    DWORD error = 0;
    const std::string host = win32::HostPathOf(file.c_str(), &error);
    if (host.empty()) return;
    // UTF-16LE behind a byte order mark, or without one when the first character's high byte
    // is zero (the setup log writes no mark); else ANSI.
    bool wide = false;
    {
        std::ifstream in(host, std::ios::binary);
        char head[2] = {};
        if (in.read(head, 2)) {
            const auto b0 = static_cast<unsigned char>(head[0]), b1 = static_cast<unsigned char>(head[1]);
            wide = (b0 == 0xFF && b1 == 0xFE) || (b0 != 0 && b1 == 0);
        }
    }
    const std::string text = line + "\r\n";
    std::string bytes;
    if (!wide) {
        bytes = text;
    } else {
        for (unsigned char c : text) {
            bytes += static_cast<char>(c);
            bytes += '\0';
        }
    }
    // Appended where the name leads inside the machine, in one write.
    const int fd = machine::OpenForWriting(host, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

struct TStop {
    UINT code;
};

enum class TRoad { Install, Advertise, Reinstall, Remove };

struct TUndo {
    // Backup: the original of `path` was kept on disk under `name`; undone by putting it back.
    enum Kind { File, Folder, Value, Key, Pending, Backup } kind = File;
    std::string path;  // Windows path (file, folder); key path (value, key)
    HKEY root = nullptr;
    REGSAM view = 0;
    std::string name;
    bool existed = false;
    DWORD type = 0;
    std::vector<uint8_t> data;
    int64_t pendingId = 0;

    static TUndo Of(Kind kind, const std::string& path, HKEY root = nullptr, REGSAM view = 0,
                    const std::string& name = std::string()) {
        TUndo u;
        u.kind = kind;
        u.path = path;
        u.root = root;
        u.view = view;
        u.name = name;
        return u;
    }
};

// Puts the user's file kept for a target back in its place (defined with the file writes).
enum class TPutBack { NoneKept, Done, Failed };
TPutBack PutBackOriginal(const std::string& target, const std::string& backup, DWORD* failure = nullptr);
// The system's text for a failed file operation (defined with the file writes).
std::string SystemText(DWORD code);

class TRun {
public:
    TRun(TPackage package, std::string packageWindows, std::map<std::string, std::string> commandLine)
        : p_(std::move(package)), packageWindows_(std::move(packageWindows)), commandLine_(std::move(commandLine)) {}

    UINT Execute(bool patch);
    bool rebootNeeded = false;

private:
    TPackage p_;
    std::string packageWindows_;
    std::map<std::string, std::string> commandLine_;
    std::map<std::string, std::string> props_;
    std::map<std::string, std::string> dirs_;
    std::map<std::string, std::map<std::string, std::vector<uint8_t>>> cabinets_;
    std::vector<TUndo> journal_;
    std::vector<TChange> changes_;
    std::vector<int64_t> noted_;  // the ids of this run's notes of changes in the store

    // Notes a change in the store before it is made.
    void Note(const TChange& change) { noted_.push_back(AddPendingChange(productCode_, change)); }
    TRoad road_ = TRoad::Install;
    bool perMachine_ = true;
    bool machine64_ = true;
    std::string productCode_;
    int64_t total_ = 0;
    std::optional<TProduct> existing_;

    std::string Prop(const std::string& name) const {
        const auto it = props_.find(name);
        return it == props_.end() ? std::string() : it->second;
    }
    int32_t Send(uint32_t type, const std::string& text);
    void Progress(const std::string& record) {
        if (Send(INSTALLMESSAGE_PROGRESS, record) == IDCANCEL) throw TStop{ERROR_INSTALL_USEREXIT};
    }
    void ActionStart(const std::string& action, const std::string& description);
    void ActionData(const std::string& text);
    // A step that may fail: an error message, retried while answered with retry.
    void Step(const std::function<bool(std::string&)>& work);
    void Undo();
    // Undoes the run, logs the failure (with its cause when one is given) and ends the messages.
    UINT Fail(UINT code, const std::string& cause);

    std::string ResolveDirectory(const std::string& key, int depth);
    std::string Format(const std::string& text);
    std::string ComponentDir(const std::string& component);
    const std::vector<uint8_t>* CabinetFile(int64_t sequence, const std::string& fileKey, std::string& error);

    bool MakeFolders(const std::string& folder, const std::string& componentId, std::string& error);
    bool PutFile(const std::string& target, const std::vector<uint8_t>& bytes, const std::string& componentId,
                 std::string& error);
    bool SetValue(HKEY root, REGSAM view, const std::string& key, const std::string& name, DWORD type,
                  const std::vector<uint8_t>& data, const std::string& componentId, std::string& error);
    void RemoveChange(const TChange& change);

    void InstallComponents(const std::set<std::string>& components);
    void RemoveProduct();
    void Register(TRoad road);
};

int32_t TRun::Send(uint32_t type, const std::string& text) {
    INSTALLUI_HANDLERA handler;
    DWORD filter;
    LPVOID context;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
        filter = g_filter;
        context = g_context;
    }
    const uint32_t kind = type >> 24;
    if (!handler || kind >= 32 || !(filter & (1u << kind))) return 0;
    return handler(context, type, text.c_str());
}

void TRun::ActionStart(const std::string& action, const std::string& description) {
    AppendLog("Action start " + NowText("%H:%M:%S") + ": " + action + ".");
    if (Send(INSTALLMESSAGE_ACTIONSTART, "Action " + NowText("%H:%M:%S") + ": " + action + ". " + description) ==
        IDCANCEL)
        throw TStop{ERROR_INSTALL_USEREXIT};
    Progress("1: 1 2: 0 3: 0 ");
}

void TRun::ActionData(const std::string& text) {
    if (Send(INSTALLMESSAGE_ACTIONDATA, text) == IDCANCEL) throw TStop{ERROR_INSTALL_USEREXIT};
    Progress("1: 2 2: 1 3: 0 ");
}

void TRun::Step(const std::function<bool(std::string&)>& work) {
    while (true) {
        std::string error;
        if (work(error)) return;
        AppendLog("Error: " + error);
        const int32_t answer = Send(INSTALLMESSAGE_ERROR | MB_RETRYCANCEL | MB_ICONERROR, error);
        if (answer == IDRETRY) continue;
        throw TStop{answer == IDCANCEL ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE};
    }
}

void TRun::Undo() {
    // The files first, the registry and the store after: what the files give back is room the
    // machine database may need to take its rows away on a full disk.
    const auto undoOne = [](const TUndo& u) {
        switch (u.kind) {
            case TUndo::File: {
                if (!u.existed) {
                    // A file that cannot go is named in the log (its folder not writable); the
                    // rest of the undo goes on.
                    if (!DeleteFileA(u.path.c_str())) {
                        const DWORD code = GetLastError();
                        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
                            AppendLog("Error 1310. Error writing to file: " + u.path + ". " + SystemText(code));
                    }
                    break;
                }
                DWORD error = 0;
                const std::string host = win32::HostPathOf(u.path.c_str(), &error);
                if (!host.empty())
                    machine::ReplaceFileContents(
                        host, std::string_view(reinterpret_cast<const char*>(u.data.data()), u.data.size()));
                break;
            }
            case TUndo::Backup: {
                DWORD code = 0;
                if (PutBackOriginal(u.path, u.name, &code) == TPutBack::Failed)
                    AppendLog("Error 1310. Error writing to file: " + u.path + ". The original of " + u.path +
                              " cannot be put back. " + SystemText(code));
                break;
            }
            case TUndo::Folder:
                RemoveDirectoryA(u.path.c_str());
                break;
            case TUndo::Value: {
                HKEY key = nullptr;
                if (RegOpenKeyExA(u.root, u.path.c_str(), 0, KEY_ALL_ACCESS | u.view, &key) != ERROR_SUCCESS) break;
                if (u.existed)
                    RegSetValueExA(key, u.name.c_str(), 0, u.type, u.data.data(), static_cast<DWORD>(u.data.size()));
                else
                    RegDeleteValueA(key, u.name.empty() ? nullptr : u.name.c_str());
                RegCloseKey(key);
                break;
            }
            case TUndo::Key:
                RegDeleteKeyExA(u.root, u.path.c_str(), u.view, 0);
                break;
            case TUndo::Pending:
                machine::RemovePendingOperation(u.pendingId);
                break;
        }
    };
    const auto onDisk = [](const TUndo& u) {
        return u.kind == TUndo::File || u.kind == TUndo::Backup || u.kind == TUndo::Folder;
    };
    for (const bool files : {true, false}) {
        if (!files) {
            // The room the files gave back takes the store's log, so that the registry's undo
            // reuses it rather than growing it.
            try {
                SettleStore();
            } catch (const std::exception& e) {
                AppendLog("Info: the store's log stays as it is: " + std::string(e.what()));
            }
        }
        for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
            if (onDisk(*it) != files) continue;
            try {
                undoOne(*it);
            } catch (const std::exception& e) {
                // One step that cannot be undone does not keep the others from being undone.
                AppendLog("Error: an undo step failed: " + std::string(e.what()));
            }
        }
    }
    journal_.clear();
}

UINT TRun::Fail(UINT code, const std::string& cause) {
    try {
        Undo();
    } catch (const std::exception& e) {
        AppendLog("Error: the undo of the run failed: " + std::string(e.what()));
    }
    try {
        DropPendingChanges(noted_);
    } catch (const std::exception& e) {
        AppendLog("Error: the run's notes of its changes stay in the store: " + std::string(e.what()));
    }
    noted_.clear();
    if (!cause.empty()) AppendLog("Error: " + cause);
    AppendLog("MSI (s): Product: " + Prop("ProductName") + " -- Installation failed (" + std::to_string(code) + ").");
    AppendLog("=== Logging stopped: " + NowText("%m/%d/%Y  %H:%M:%S") + " ===");
    Send(INSTALLMESSAGE_TERMINATE, "");
    return code;
}

// ---- folders ----
struct TSpecialFolder {
    const char* name;
    int csidl32;  // on a 64-bit machine
    int csidl;    // on a 32-bit machine, and the 64-bit folders on a 64-bit machine
    bool only64;
};

constexpr TSpecialFolder kSpecialFolders[] = {
    {"ProgramFilesFolder", CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES, false},
    {"ProgramFiles64Folder", CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES, true},
    {"CommonFilesFolder", CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_PROGRAM_FILES_COMMON, false},
    {"CommonFiles64Folder", CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMON, true},
    {"SystemFolder", CSIDL_SYSTEMX86, CSIDL_SYSTEM, false},
    {"System64Folder", CSIDL_SYSTEM, CSIDL_SYSTEM, true},
    {"WindowsFolder", CSIDL_WINDOWS, CSIDL_WINDOWS, false},
    {"AppDataFolder", CSIDL_APPDATA, CSIDL_APPDATA, false},
    {"LocalAppDataFolder", CSIDL_LOCAL_APPDATA, CSIDL_LOCAL_APPDATA, false},
    {"CommonAppDataFolder", CSIDL_COMMON_APPDATA, CSIDL_COMMON_APPDATA, false},
    {"DesktopFolder", 0x0010, 0x0010, false},
    {"ProgramMenuFolder", 0x0002, 0x0002, false},
    {"StartMenuFolder", 0x000B, 0x000B, false},
    {"StartupFolder", 0x0007, 0x0007, false},
    {"PersonalFolder", 0x0005, 0x0005, false},
    {"FontsFolder", 0x0014, 0x0014, false},
    {"SendToFolder", 0x0009, 0x0009, false},
    {"TemplateFolder", 0x0015, 0x0015, false},
    {"FavoritesFolder", 0x0006, 0x0006, false},
    {"MyPicturesFolder", CSIDL_MYPICTURES, CSIDL_MYPICTURES, false},
    {"AdminToolsFolder", CSIDL_ADMINTOOLS, CSIDL_ADMINTOOLS, false},
};

std::string FolderPath(int csidl) {
    char path[260] = {};
    if (SHGetFolderPathA(nullptr, csidl, nullptr, 0, path) != 0) return {};
    return WithBackslash(path);
}

// The 64-bit folders of a 64-bit machine: the shell answers a 32-bit caller with the 32-bit
// folders, so they are made from the Windows folder's volume and name.
std::string Folder64(const std::string& name) {
    const std::string windows = FolderPath(CSIDL_WINDOWS);
    if (windows.size() < 3) return {};
    if (name == "System64Folder") return windows + "System32\\";
    const std::string programFiles = windows.substr(0, 3) + "Program Files\\";
    return name == "ProgramFiles64Folder" ? programFiles : programFiles + "Common Files\\";
}

std::string SpecialFolder(const std::string& name, bool machine64) {
    for (const auto& f : kSpecialFolders) {
        if (name != f.name) continue;
        if (f.only64) return machine64 ? Folder64(name) : std::string();
        return FolderPath(machine64 ? f.csidl32 : f.csidl);
    }
    if (name == "TempFolder") {
        const std::string local = FolderPath(CSIDL_LOCAL_APPDATA);
        return local.empty() ? local : local + "Temp\\";
    }
    return {};
}

std::string TRun::ResolveDirectory(const std::string& key, int depth) {
    if (const auto it = dirs_.find(key); it != dirs_.end()) return it->second;
    if (depth > 64) throw TStop{ERROR_INSTALL_PACKAGE_INVALID};
    const TTable& t = p_.Table("Directory");
    const int32_t kc = t.Column("Directory"), pc = t.Column("Directory_Parent"), dc = t.Column("DefaultDir");
    const std::vector<std::string>* row = nullptr;
    for (const auto& r : t.rows)
        if (kc >= 0 && r[static_cast<size_t>(kc)] == key) row = &r;
    if (!row) throw TStop{ERROR_INSTALL_PACKAGE_INVALID};
    std::string path;
    if (const std::string given = Prop(key); !given.empty() && commandLine_.count(key)) {
        path = WithBackslash(given);
    } else if (const std::string special = SpecialFolder(key, machine64_); !special.empty()) {
        path = special;
    } else {
        const std::string parent = (*row)[static_cast<size_t>(pc)];
        if (parent.empty() || parent == key) {
            std::string root = Prop("TARGETDIR");
            if (root.empty()) root = Prop("ROOTDRIVE");
            if (root.empty()) root = "C:\\";
            path = WithBackslash(root);
        } else {
            path = ResolveDirectory(parent, depth + 1);
            std::string name = (*row)[static_cast<size_t>(dc)];
            if (const size_t colon = name.find(':'); colon != std::string::npos) name = name.substr(0, colon);
            name = LongName(name);
            if (name != ".") path += name + "\\";
        }
    }
    dirs_[key] = path;
    props_[key] = path;
    return path;
}

std::string TRun::ComponentDir(const std::string& component) {
    const TTable& t = p_.Table("Component");
    const int32_t kc = t.Column("Component"), dc = t.Column("Directory_");
    for (const auto& r : t.rows)
        if (r[static_cast<size_t>(kc)] == component) return ResolveDirectory(r[static_cast<size_t>(dc)], 0);
    throw TStop{ERROR_INSTALL_PACKAGE_INVALID};
}

// [NAME] property, [#file] and [!file] installed file path, [$component] component folder,
// [~] the list separator, [\x] the character x, [%NAME] an environment variable.
std::string TRun::Format(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '[') {
            out += text[i++];
            continue;
        }
        const size_t end = text.find(']', i + 1);
        if (end == std::string::npos) {
            out += text.substr(i);
            break;
        }
        const std::string inner = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (inner == "~") {
            out += '\0';
        } else if (inner.size() == 2 && inner[0] == '\\') {
            out += inner[1];
        } else if (!inner.empty() && (inner[0] == '#' || inner[0] == '!')) {
            const TTable& f = p_.Table("File");
            const int32_t kc = f.Column("File"), cc = f.Column("Component_"), nc = f.Column("FileName");
            for (const auto& r : f.rows)
                if (kc >= 0 && r[static_cast<size_t>(kc)] == inner.substr(1))
                    out += ComponentDir(r[static_cast<size_t>(cc)]) + LongName(r[static_cast<size_t>(nc)]);
        } else if (!inner.empty() && inner[0] == '$') {
            out += ComponentDir(inner.substr(1));
        } else if (!inner.empty() && inner[0] == '%') {
            if (const char* v = getenv(inner.substr(1).c_str())) out += v;
        } else {
            if (dirs_.count(inner) == 0 && p_.Table("Directory").Column("Directory") >= 0) {
                const TTable& d = p_.Table("Directory");
                for (const auto& r : d.rows)
                    if (r[static_cast<size_t>(d.Column("Directory"))] == inner) ResolveDirectory(inner, 0);
            }
            out += Prop(inner);
        }
    }
    return out;
}

const std::vector<uint8_t>* TRun::CabinetFile(int64_t sequence, const std::string& fileKey, std::string& error) {
    const TTable& m = p_.Table("Media");
    const int32_t lc = m.Column("LastSequence"), cc = m.Column("Cabinet");
    const std::vector<std::string>* best = nullptr;
    int64_t bestLast = 0;
    for (const auto& r : m.rows) {
        const int64_t last = std::strtoll(r[static_cast<size_t>(lc)].c_str(), nullptr, 10);
        if (last >= sequence && (!best || last < bestLast)) {
            best = &r;
            bestLast = last;
        }
    }
    if (!best) {
        error = "Error 1311. Could not locate source file cabinet for sequence " + std::to_string(sequence) + ".";
        return nullptr;
    }
    const std::string cabinet = (*best)[static_cast<size_t>(cc)];
    auto it = cabinets_.find(cabinet);
    if (it == cabinets_.end()) {
        std::vector<uint8_t> bytes;
        bool found = false;
        if (!cabinet.empty() && cabinet[0] == '#') {
            found = ReadPackageStream(p_.path, cabinet.substr(1), bytes);
        } else if (IsPlainName(cabinet)) {
            const size_t slash = p_.path.find_last_of('/');
            std::ifstream in(p_.path.substr(0, slash + 1) + cabinet, std::ios::binary);
            if (in) {
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                found = true;
            }
        }
        std::map<std::string, std::vector<uint8_t>> files;
        if (!found) {
            error = "Error 1311. Could not locate source file cabinet: " + cabinet + ".";
            return nullptr;
        }
        if (!ReadCabinet(bytes, files)) {
            error = "Error 1335. The cabinet file '" + cabinet + "' required for this installation is corrupt and cannot be used.";
            return nullptr;
        }
        it = cabinets_.emplace(cabinet, std::move(files)).first;
    }
    const auto f = it->second.find(fileKey);
    if (f == it->second.end()) {
        error = "Error 1308. Source file not found: " + cabinet + "\\" + fileKey + ".";
        return nullptr;
    }
    return &f->second;
}

bool TRun::MakeFolders(const std::string& folder, const std::string& componentId, std::string& error) {
    std::string path;
    for (const auto& part : Split(folder, '\\')) {
        path += part + "\\";
        if (path.size() <= 3) continue;  // the drive
        const std::string bare = path.substr(0, path.size() - 1);
        const DWORD attributes = GetFileAttributesA(bare.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            error = "Error 1303. The installer has insufficient privileges to access this directory: " + bare +
                    ". A file stands where the folder goes.";
            return false;
        }
        Note({componentId, "folder", bare, "", ""});
        if (!CreateDirectoryA(bare.c_str(), nullptr)) {
            error = "Error 1303. The installer could not create the folder " + bare + ".";
            return false;
        }
        journal_.push_back(TUndo::Of(TUndo::Folder, bare));
        changes_.push_back({componentId, "folder", bare, "", ""});
    }
    return true;
}

// The system's text for a failed file operation, as the file action's error carries it after
// the file's name.
std::string SystemText(DWORD code) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string cause(text, n);
    while (!cause.empty() && std::isspace(static_cast<unsigned char>(cause.back()))) cause.pop_back();
    return cause.empty() ? "System error " + std::to_string(code) + "." : cause;
}

// The system's code for a failure the host reported (errno): a full file system, a missing
// folder, or one that cannot be written.
DWORD HostFailureCode(int e) {
    if (e == ENOSPC || e == EDQUOT) return ERROR_DISK_FULL;
    if (e == ENOENT || e == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return ERROR_ACCESS_DENIED;
}

// The system's text for the same.
std::string HostFailureText(int e) { return SystemText(HostFailureCode(e)); }

// A name beside `target` for a file of the run's own, the same for every run and marked by
// `tag`: the target's name with ".~tag" after it, or, for a long name, a short stand-in
// "~tag-" and a hash of the whole name, so that a name near the longest a folder takes still
// has room beside it (and no character of the code page is cut in two).
std::string BesideName(const std::string& target, const char* tag) {
    const size_t slash = target.find_last_of("\\/");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (target.size() - start <= 64) return target + ".~" + tag;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of the whole name
    for (size_t i = start; i < target.size(); ++i) hash = (hash ^ static_cast<unsigned char>(target[i])) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return target.substr(0, start) + "~" + tag + "-" + hex;
}

// The name the user's own file was kept under beside the target by a version that named it
// after the target alone: a product installed then records no name of its own for it.
std::string BackupName(const std::string& target) { return BesideName(target, "tvxorig"); }

// The Windows path of a file MakeFileBeside made (`made`, a host path) beside `target`.
std::string WindowsNameBeside(const std::string& target, const std::string& made) {
    const size_t slash = made.find_last_of('/');
    return target.substr(0, target.find_last_of("\\/") + 1) + made.substr(slash == std::string::npos ? 0 : slash + 1);
}

// A mark of a file's content (its size and a hash): what a run's note of a file names, so that
// a later run can tell the file the noting run wrote from one the user saved there since.
std::string FileMark(const void* data, size_t size) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    char text[48];
    std::snprintf(text, sizeof text, "#%zu-%016llx", size, static_cast<unsigned long long>(hash));
    return text;
}

// The mark of the file standing at a Windows path; empty when none stands there.
std::string FileMarkOf(const std::string& path) {
    DWORD e = 0;
    const std::string host = win32::HostPathOf(path.c_str(), &e);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::ifstream in(host, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return FileMark(bytes.data(), bytes.size());
}

// Keeps the user's file at `host` (Windows path `target`) beside it, under a name of the run's
// own (MakeFileBeside: never a name the user's files carry): a second name for the same file
// (no room needed), or, where the file system has no such names, a whole copy. The file's
// attributes go with it. The kept name (a Windows path) goes to `backup`. False when it cannot
// be kept, with the host's cause in errno.
bool KeepOriginal(const std::string& host, const std::string& target, const std::vector<uint8_t>& bytes,
                  std::string& backup) {
    std::string made;
    const int fd = machine::MakeFileBeside(host, "tvxorig", made);
    if (fd < 0) return false;
    const auto fail = [&](int cause) {
        ::close(fd);
        ::unlink(made.c_str());
        errno = cause;
        return false;
    };
    // The name is the run's now: the same file takes it under a second name, or the copy is
    // written into it.
    if (::unlink(made.c_str()) == 0 && ::link(host.c_str(), made.c_str()) == 0) {
        ::close(fd);
    } else {
        if (errno == EEXIST) return fail(EEXIST);
        // No second names here: the copy, into a name beside made anew.
        ::close(fd);
        const int copy = machine::MakeFileBeside(host, "tvxorig", made);
        if (copy < 0) return false;
        bool written = true;
        for (size_t done = 0; written && done < bytes.size();) {
            const ssize_t n = ::write(copy, bytes.data() + done, bytes.size() - done);
            if (n <= 0) written = false;
            else done += static_cast<size_t>(n);
        }
        if (written && ::fsync(copy) != 0) written = false;
        const int cause = errno;
        if (written) machine::UnmarkFileBeside(copy);
        if (::close(copy) != 0) written = false;
        if (!written) {
            ::unlink(made.c_str());
            errno = cause != 0 ? cause : EIO;
            return false;
        }
    }
    // The attributes the user gave the file (hidden, read-only) stay with it while it is kept.
    if (!machine::CarryAttributes(host, made, false)) {
        ::unlink(made.c_str());
        errno = ENOSPC;
        return false;
    }
    backup = WindowsNameBeside(target, made);
    return true;
}

// Puts the user's file kept for `target` under `backup` back in its place: the original
// itself, not a copy of its bytes, with its attributes. NoneKept when none is kept there. A
// kept name of the file that stands at the target (its replacement never came) just goes.
// Failed, with the system's code in `failure`, when the original cannot take its place (or
// its second name cannot go): it stays kept beside the target, so that nothing of the user's
// is lost and a later run can put it back.
TPutBack PutBackOriginal(const std::string& target, const std::string& backup, DWORD* failure) {
    if (backup.empty()) return TPutBack::NoneKept;
    DWORD e = 0;
    const std::string host = win32::HostPathOf(target.c_str(), &e, false);
    const std::string backupHost = win32::HostPathOf(backup.c_str(), &e, false);
    struct stat kept {}, standing {};
    if (host.empty() || backupHost.empty() || ::lstat(backupHost.c_str(), &kept) != 0) return TPutBack::NoneKept;
    if (::lstat(host.c_str(), &standing) == 0 && standing.st_dev == kept.st_dev && standing.st_ino == kept.st_ino) {
        if (::unlink(backupHost.c_str()) == 0) {
            machine::ForgetAttributes(backupHost);
            return TPutBack::Done;
        }
        if (failure) *failure = HostFailureCode(errno);
        return TPutBack::Failed;
    }
    // The move carries the kept name's attributes to the target.
    if (MoveFileExA(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return TPutBack::Done;
    if (failure) *failure = GetLastError() != 0 ? GetLastError() : ERROR_ACCESS_DENIED;
    return TPutBack::Failed;
}

bool TRun::PutFile(const std::string& target, const std::vector<uint8_t>& bytes, const std::string& componentId,
                   std::string& error) {
    DWORD e = 0;
    const std::string host = win32::HostPathOf(target.c_str(), &e);
    if (host.empty()) {
        error = "Error 1310. Error writing to file: " + target + ".";
        return false;
    }
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "Error 1310. Error writing to file: " + target + ". A folder stands where the file goes.";
        return false;
    }
    TUndo undo = TUndo::Of(TUndo::File, target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        std::ifstream in(host, std::ios::binary);
        undo.existed = true;
        undo.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A file no product installed is the user's: it is kept on disk beside the target before it
    // is replaced, and the removal puts it back. One kept already (by a killed run, whose file
    // now stands at the target, or by the product's install before a repair) stays the original.
    bool keptOnDisk = false;  // the original is kept under its backup name by this call
    const std::optional<std::string> recorded = KeptOriginalOf(target);
    // A record without a name is one of a version that named the kept file after the target.
    std::string backup = recorded ? (recorded->empty() ? BackupName(target) : *recorded) : std::string();
    if (!backup.empty()) {
        const std::string backupHost = win32::HostPathOf(backup.c_str(), &e, false);
        struct stat st {};
        if (backupHost.empty() || ::lstat(backupHost.c_str(), &st) != 0) backup.clear();
    }
    if (backup.empty() && undo.existed &&
        !IsRecordedFile(target, FileMark(undo.data.data(), undo.data.size()))) {
        if (!KeepOriginal(host, target, undo.data, backup)) {
            const int cause = errno;
            error = "Error 1310. Error writing to file: " + target + ". The original of " + target +
                    " cannot be kept. " + HostFailureText(cause);
            return false;
        }
        // Journalled at once: whatever fails from here on, the original takes its place again.
        journal_.push_back(TUndo::Of(TUndo::Backup, target, nullptr, 0, backup));
        keptOnDisk = true;
    }
    // Noted after the original is kept, before anything of the new content is written; the note
    // says whether an original is kept beside the target and under which name, else which
    // content the run puts there.
    const std::string kept = backup.empty() ? std::string() : std::string("kept");
    const TChange change{componentId, "file", target, kept, backup.empty() ? FileMark(bytes.data(), bytes.size()) : backup};
    Note(change);
    // The new content goes beside the target first, under a name of the run's own (never one
    // of the user's files), then takes its place; a target held open without sharing is
    // replaced at the next start.
    std::string staged;
    {
        std::string made;
        const int fd = machine::MakeFileBeside(host, "tvxmsi", made);
        bool written = fd >= 0;
        for (size_t done = 0; written && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) written = false;
            else done += static_cast<size_t>(n);
        }
        const int cause = errno;
        if (written) {
            machine::UnmarkFileBeside(fd);
            // Made for its owner only; a package's file is readable as any new file is.
            ::fchmod(fd, 0644 & ~machine::ProcessUmask());
        }
        if (fd >= 0 && ::close(fd) != 0) written = false;
        if (!written) {
            if (fd >= 0) ::unlink(made.c_str());
            error = "Error 1310. Error writing to file: " + target + ". " + HostFailureText(cause);
            return false;
        }
        staged = WindowsNameBeside(target, made);
    }
    if (!MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = GetLastError();
        // Only a target another process holds (a sharing violation) waits for the next start.
        // One that cannot be replaced for another reason (its folder or file system not
        // writable) would not be replaced then either: the file action fails, naming the file
        // and the cause, and the run is rolled back.
        if (code != ERROR_SHARING_VIOLATION) {
            DeleteFileA(staged.c_str());
            // The target was never replaced: a copy of the user's file kept beside it (where
            // no second name could be made) goes now, as its undo could not put it back there.
            if (keptOnDisk && !journal_.empty() && journal_.back().kind == TUndo::Backup &&
                journal_.back().path == target && DeleteFileA(backup.c_str()))
                journal_.pop_back();
            error = "Error 1310. Error writing to file: " + target + ". " +
                    SystemText(code != 0 ? code : ERROR_ACCESS_DENIED);
            return false;
        }
        const auto before = machine::PendingOperations();
        if (!MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
            const DWORD scheduleCode = GetLastError();
            DeleteFileA(staged.c_str());
            error = "Error 1310. Error writing to file: " + target + ". " +
                    SystemText(scheduleCode != 0 ? scheduleCode : ERROR_ACCESS_DENIED);
            return false;
        }
        for (const auto& op : machine::PendingOperations()) {
            bool seen = false;
            for (const auto& b : before) seen = seen || b.id == op.id;
            if (seen) continue;
            TUndo pending = TUndo::Of(TUndo::Pending, staged);
            pending.pendingId = op.id;
            journal_.push_back(pending);
        }
        journal_.push_back(TUndo::Of(TUndo::File, staged));  // the staged copy goes when the run is undone
        rebootNeeded = true;
        AppendLog("Info 1603. The file " + target + " is being held in use; it is replaced at the next start.");
    } else if (!keptOnDisk) {
        journal_.push_back(std::move(undo));
    }
    changes_.push_back(change);
    return true;
}

bool TRun::SetValue(HKEY root, REGSAM view, const std::string& key, const std::string& name, DWORD type,
                    const std::vector<uint8_t>& data, const std::string& componentId, std::string& error) {
    // Each missing key on the way is created and noted, so that undo and removal can take it away.
    std::string path;
    for (const auto& part : Split(key, '\\')) {
        path += (path.empty() ? "" : "\\") + part;
        HKEY h = nullptr;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &h) == ERROR_SUCCESS) {
            RegCloseKey(h);
            continue;
        }
        DWORD disposition = 0;
        const std::string rootText =
            std::to_string(reinterpret_cast<uintptr_t>(root)) + "|" + std::to_string(view);
        Note({componentId, "key", rootText, path, ""});
        if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &h, &disposition) !=
            ERROR_SUCCESS) {
            error = "Error 1402. Could not open key: " + key + ".";
            return false;
        }
        RegCloseKey(h);
        TUndo u = TUndo::Of(TUndo::Key, path, root, view);
        journal_.push_back(u);
        changes_.push_back({componentId, "key", std::to_string(reinterpret_cast<uintptr_t>(root)) + "|" +
                                                    std::to_string(view), path, ""});
    }
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS | view, &h) != ERROR_SUCCESS) {
        error = "Error 1402. Could not open key: " + key + ".";
        return false;
    }
    TUndo u = TUndo::Of(TUndo::Value, key, root, view, name);
    DWORD oldType = 0, size = 0;
    const char* valueName = name.empty() ? nullptr : name.c_str();
    if (RegQueryValueExA(h, valueName, nullptr, &oldType, nullptr, &size) == ERROR_SUCCESS) {
        u.existed = true;
        u.type = oldType;
        u.data.resize(size);
        RegQueryValueExA(h, valueName, nullptr, &oldType, u.data.data(), &size);
    }
    if (data.empty() && type == 0) {  // the key alone
        RegCloseKey(h);
        return true;
    }
    Note({componentId, "value", std::to_string(reinterpret_cast<uintptr_t>(root)) + "|" + std::to_string(view), key,
          name});
    const LSTATUS status = RegSetValueExA(h, valueName, 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(h);
    if (status != ERROR_SUCCESS) {
        error = "Error 1406. Could not write value " + name + " to key " + key + ".";
        return false;
    }
    journal_.push_back(std::move(u));
    changes_.push_back({componentId, "value",
                        std::to_string(reinterpret_cast<uintptr_t>(root)) + "|" + std::to_string(view), key, name});
    return true;
}

HKEY RootOf(const std::string& text, REGSAM& view) {
    const size_t bar = text.find('|');
    view = static_cast<REGSAM>(std::strtoul(text.c_str() + bar + 1, nullptr, 10));
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(std::strtoull(text.c_str(), nullptr, 10)));
}

bool KeyIsEmpty(HKEY root, REGSAM view, const std::string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    char name[512];
    DWORD length = sizeof(name);
    const bool noValues = RegEnumValueA(h, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    length = sizeof(name);
    const bool noKeys = RegEnumKeyExA(h, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    RegCloseKey(h);
    return noValues && noKeys;
}

// Deletes a key with every key and value below it; a key that is not there is nothing to do.
void DeleteKeyTree(HKEY root, REGSAM view, const std::string& path) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return;
    std::vector<std::string> below;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        below.emplace_back(name, length);
    }
    RegCloseKey(h);
    for (const auto& b : below) DeleteKeyTree(root, view, path + "\\" + b);
    RegDeleteKeyExA(root, path.c_str(), view, 0);
}

// Takes one file the product put off the machine: the user's own file it stood in for comes
// back, else the file goes (a read-only one too: it is the product's). A file gone already (a
// rerun of a removal that failed part-way) is done, and so is one whose kept original is back
// already: the file standing there is the user's. False, with the error naming the file and
// the system's text, when the file cannot go or the original cannot be put back (its folder
// or file system not writable): the removal fails, the product stays, and nothing of the
// user's is lost. A file another process holds stays where it is, as the removal always had it.
bool RemoveFile(const std::string& target, const std::string& backup, std::string& error) {
    const bool originalKept = !backup.empty();
    DWORD code = 0;
    switch (PutBackOriginal(target, backup, &code)) {
        case TPutBack::Done:
            return true;
        case TPutBack::Failed:
            if (code == ERROR_SHARING_VIOLATION) return true;
            error = "Error 1310. Error writing to file: " + target + ". The original of " + target +
                    " cannot be put back. " + SystemText(code);
            return false;
        case TPutBack::NoneKept:
            break;
    }
    if (originalKept) return true;
    if (DeleteFileA(target.c_str())) return true;
    code = GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesA(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            SetFileAttributesA(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            if (DeleteFileA(target.c_str())) return true;
            code = GetLastError();
            SetFileAttributesA(target.c_str(), attributes);  // left as it was found
        }
    }
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_SHARING_VIOLATION) return true;
    error = "Error 1310. Error writing to file: " + target + ". " + SystemText(code != 0 ? code : ERROR_ACCESS_DENIED);
    return false;
}

void TRun::RemoveChange(const TChange& c) {
    if (c.kind == "folder") {
        RemoveDirectoryA(c.a.c_str());  // only when empty
    } else if (c.kind == "value") {
        REGSAM view = 0;
        HKEY root = RootOf(c.a, view);
        HKEY h = nullptr;
        if (RegOpenKeyExA(root, c.b.c_str(), 0, KEY_ALL_ACCESS | view, &h) == ERROR_SUCCESS) {
            RegDeleteValueA(h, c.c.empty() ? nullptr : c.c.c_str());
            RegCloseKey(h);
        }
    } else if (c.kind == "key") {
        REGSAM view = 0;
        HKEY root = RootOf(c.a, view);
        if (KeyIsEmpty(root, view, c.b)) RegDeleteKeyExA(root, c.b.c_str(), view, 0);
    }
}

// A Registry row's value: "#x" binary, "#%" expandable, "##" text starting with "#", "#n"
// integer, "[~]" a list, anything else text.
void RegistryData(const std::string& formatted, const std::string& raw, DWORD& type, std::vector<uint8_t>& data) {
    data.clear();
    if (raw.rfind("#x", 0) == 0 || raw.rfind("#X", 0) == 0) {
        type = REG_BINARY;
        const std::string hex = formatted.substr(2);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            data.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        return;
    }
    std::string text = formatted;
    type = REG_SZ;
    if (raw.rfind("#%", 0) == 0) {
        type = REG_EXPAND_SZ;
        text = formatted.substr(2);
    } else if (raw.rfind("##", 0) == 0) {
        text = formatted.substr(1);
    } else if (raw.size() > 1 && raw[0] == '#') {
        type = REG_DWORD;
        const auto v = static_cast<uint32_t>(std::strtol(formatted.c_str() + 1, nullptr, 10));
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return;
    } else if (raw.find("[~]") != std::string::npos) {
        type = REG_MULTI_SZ;
        // Empty items at the ends only mark where the list goes (append or prepend).
        std::vector<std::string> items;
        for (const auto& item : Split(text, '\0')) items.push_back(item);
        text.clear();
        for (const auto& item : items) text += item + std::string(1, '\0');
        text += '\0';
        data.assign(text.begin(), text.end());
        return;
    }
    data.assign(text.begin(), text.end());
    data.push_back(0);
}

void TRun::InstallComponents(const std::set<std::string>& components) {
    const TTable& comp = p_.Table("Component");
    const int32_t ck = comp.Column("Component"), cid = comp.Column("ComponentId"), ca = comp.Column("Attributes");
    std::map<std::string, std::string> ids;
    std::map<std::string, int32_t> attributes;
    for (const auto& r : comp.rows) {
        ids[r[static_cast<size_t>(ck)]] = cid >= 0 ? r[static_cast<size_t>(cid)] : r[static_cast<size_t>(ck)];
        attributes[r[static_cast<size_t>(ck)]] = ca >= 0 ? std::atoi(r[static_cast<size_t>(ca)].c_str()) : 0;
    }
    // Files, in sequence order.
    const TTable& files = p_.Table("File");
    std::vector<const std::vector<std::string>*> rows;
    if (!files.rows.empty()) {
        const int32_t fc = files.Column("Component_");
        for (const auto& r : files.rows)
            if (components.count(r[static_cast<size_t>(fc)])) rows.push_back(&r);
        const size_t sc = static_cast<size_t>(files.Column("Sequence"));
        std::stable_sort(rows.begin(), rows.end(), [sc](auto a, auto b) {
            return std::atoll((*a)[sc].c_str()) < std::atoll((*b)[sc].c_str());
        });
    }
    ActionStart("InstallFiles", "Copying new files");
    for (const auto* r : rows) {
        const std::string key = (*r)[static_cast<size_t>(files.Column("File"))];
        const std::string component = (*r)[static_cast<size_t>(files.Column("Component_"))];
        const std::string name = LongName((*r)[static_cast<size_t>(files.Column("FileName"))]);
        const int64_t sequence = std::atoll((*r)[static_cast<size_t>(files.Column("Sequence"))].c_str());
        const std::string folder = ComponentDir(component);
        const std::string target = folder + name;
        ActionData("File: " + name + ",  Directory: " + folder + ",  Size: " +
                   (*r)[static_cast<size_t>(std::max(files.Column("FileSize"), 0))]);
        Step([&](std::string& error) {
            const std::vector<uint8_t>* bytes = CabinetFile(sequence, key, error);
            if (!bytes) return false;
            if (!MakeFolders(folder, ids[component], error)) return false;
            return PutFile(target, *bytes, ids[component], error);
        });
    }
    // Registry values.
    const TTable& reg = p_.Table("Registry");
    ActionStart("WriteRegistryValues", "Writing system registry values");
    for (const auto& r : reg.rows) {
        const std::string component = r[static_cast<size_t>(reg.Column("Component_"))];
        if (!components.count(component)) continue;
        const int32_t rootNumber = std::atoi(r[static_cast<size_t>(reg.Column("Root"))].c_str());
        HKEY root = nullptr;
        switch (rootNumber) {
            case -1: root = perMachine_ ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; break;
            case 0: root = HKEY_CLASSES_ROOT; break;
            case 1: root = HKEY_CURRENT_USER; break;
            case 2: root = HKEY_LOCAL_MACHINE; break;
            case 3: root = HKEY_USERS; break;
            default: throw TStop{ERROR_INSTALL_PACKAGE_INVALID};
        }
        const REGSAM view = machine64_ ? ((attributes[component] & 0x100) ? KEY_WOW64_64KEY : KEY_WOW64_32KEY) : 0;
        const std::string key = Format(r[static_cast<size_t>(reg.Column("Key"))]);
        const std::string name = Format(r[static_cast<size_t>(reg.Column("Name"))]);
        const std::string raw = r[static_cast<size_t>(reg.Column("Value"))];
        if (name == "+" || name == "-" || name == "*") continue;  // key markers: the key is made on the way
        DWORD type = 0;
        std::vector<uint8_t> data;
        const bool keyOnly = raw.empty() && name.empty();
        if (!keyOnly) RegistryData(Format(raw), raw, type, data);
        ActionData("Key: " + key + ", Name: " + name);
        Step([&](std::string& error) { return SetValue(root, view, key, name, type, data, ids[component], error); });
    }
    // Shortcuts: a small link file naming the target.
    const TTable& sc = p_.Table("Shortcut");
    ActionStart("CreateShortcuts", "Creating shortcuts");
    for (const auto& r : sc.rows) {
        const std::string component = r[static_cast<size_t>(sc.Column("Component_"))];
        if (!components.count(component)) continue;
        const std::string folder = ResolveDirectory(r[static_cast<size_t>(sc.Column("Directory_"))], 0);
        const std::string file = folder + LongName(r[static_cast<size_t>(sc.Column("Name"))]) + ".lnk";
        const std::string target = Format(r[static_cast<size_t>(sc.Column("Target"))]);
        ActionData("Shortcut: " + file);
        Step([&](std::string& error) {
            if (!MakeFolders(folder, ids[component], error)) return false;
            const std::string text = "[InternetShortcut]\r\nURL=file:///" + target + "\r\n";
            if (!PutFile(file, std::vector<uint8_t>(text.begin(), text.end()), ids[component], error)) return false;
            changes_.back().kind = "shortcut";
            return true;
        });
    }
}

void TRun::RemoveProduct() {
    ActionStart("RemoveFiles", "Removing files");
    const std::vector<TChange> changes = ProductChanges(productCode_);
    std::set<std::string> shared;
    for (const auto& c : ProductComponents(productCode_))
        if (OtherComponentUsers(c, productCode_) > 0) shared.insert(Upper(c));
    const auto isFile = [](const TChange& c) { return c.kind == "file" || c.kind == "shortcut"; };
    // The files that stood in for a user's own, and the names the originals are kept under
    // beside them (a record without one is of a version that named it after the target).
    std::map<std::string, std::string> kept;
    for (const auto& c : changes)
        if (isFile(c) && c.b == "kept") kept[Upper(c.a)] = c.c.empty() ? BackupName(c.a) : c.c;
    // The files first: one that cannot be taken off fails the removal before anything else of
    // the product (its registration among it) goes, so that the product stays registered and its
    // removal can be run again; what went already is found gone then.
    std::set<std::string> files;  // a file recorded twice (noted by a killed run, then by the rerun) goes once
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (shared.count(Upper(it->component)) || !isFile(*it) || !files.insert(Upper(it->a)).second) continue;
        ActionData(it->kind + ": " + it->a);
        const auto original = kept.find(Upper(it->a));
        const std::string backup = original == kept.end() ? std::string() : original->second;
        Step([&](std::string& error) { return RemoveFile(it->a, backup, error); });
    }
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (shared.count(Upper(it->component)) || isFile(*it)) continue;
        ActionData(it->kind + ": " + it->a + (it->b.empty() ? "" : "\\" + it->b));
        RemoveChange(*it);
    }
    // The product's registration key is the installer's whole: what a setup added to it (the
    // sources a removal pointed it at) goes with the product.
    const REGSAM view = machine64_ ? KEY_WOW64_64KEY : 0;
    const std::string packed = PackedCode(productCode_);
    DeleteKeyTree(HKEY_CLASSES_ROOT, view, "Installer\\Products\\" + packed);
    DeleteKeyTree(HKEY_CURRENT_USER, view, "SOFTWARE\\Microsoft\\Installer\\Products\\" + packed);
}

void TRun::Register(TRoad road) {
    ActionStart("PublishProduct", "Publishing product information");
    const std::string name = Prop("ProductName"), version = Prop("ProductVersion"), publisher = Prop("Manufacturer");
    const HKEY root = perMachine_ ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const REGSAM view = machine64_ ? KEY_WOW64_64KEY : 0;
    const auto text = [](const std::string& s) {
        std::vector<uint8_t> d(s.begin(), s.end());
        d.push_back(0);
        return d;
    };
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode_;
    const std::string products = perMachine_ ? "Installer\\Products\\" + PackedCode(productCode_)
                                             : "SOFTWARE\\Microsoft\\Installer\\Products\\" + PackedCode(productCode_);
    const HKEY productsRoot = perMachine_ ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
    const std::string source = WithBackslash(FolderOf(packageWindows_));
    const std::string packageName = packageWindows_.substr(FolderOf(packageWindows_).size());
    const std::string self = "[registration]";
    ActionData("Product: " + name);
    Step([&](std::string& error) {
        return SetValue(root, view, uninstall, "DisplayName", REG_SZ, text(name), self, error) &&
               SetValue(root, view, uninstall, "DisplayVersion", REG_SZ, text(version), self, error) &&
               SetValue(root, view, uninstall, "Publisher", REG_SZ, text(publisher), self, error) &&
               SetValue(root, view, uninstall, "UninstallString", REG_SZ,
                        text("\"C:\\Windows\\System32\\msiexec.exe\" /X" + productCode_), self, error) &&
               SetValue(productsRoot, view, products, "ProductName", REG_SZ, text(name), self, error) &&
               SetValue(productsRoot, view, products + "\\SourceList", "PackageName", REG_SZ, text(packageName), self,
                        error) &&
               SetValue(productsRoot, view, products + "\\SourceList", "LastUsedSource", REG_EXPAND_SZ,
                        text("n;1;" + source), self, error) &&
               SetValue(productsRoot, view, products + "\\SourceList\\Media", "MediaPackage", REG_EXPAND_SZ,
                        text("\\"), self, error) &&
               SetValue(productsRoot, view, products + "\\SourceList\\Net", "1", REG_EXPAND_SZ, text(source), self,
                        error);
    });
    (void)road;
}

UINT TRun::Execute(bool patch) {
    machine::ReadProfile([&](const machine::Profile& pr) { machine64_ = pr.native_arch != machine::kArchX86; });
    // Properties: the package's, then the command line's.
    const TTable& pt = p_.Table("Property");
    if (!pt.rows.empty())
        for (const auto& r : pt.rows)
            props_[r[static_cast<size_t>(pt.Column("Property"))]] = r[static_cast<size_t>(pt.Column("Value"))];
    for (const auto& [k, v] : commandLine_) props_[k] = v;
    productCode_ = Prop("ProductCode");
    if (productCode_.empty()) return ERROR_INSTALL_PACKAGE_INVALID;
    const std::string platform = p_.templateText.substr(0, p_.templateText.find(';'));
    if (platform != "Intel" && platform != "x64" && platform != "Intel64" && !platform.empty())
        return ERROR_INSTALL_PLATFORM_UNSUPPORTED;
    if ((platform == "x64" || platform == "Intel64") && !machine64_) return ERROR_INSTALL_PLATFORM_UNSUPPORTED;
    const std::string allUsers = Prop("ALLUSERS");
    perMachine_ = allUsers == "1" || allUsers == "2";
    existing_ = FindProduct(productCode_);

    if (SameText(Prop("REMOVE"), "ALL"))
        road_ = TRoad::Remove;
    else if (!Prop("ADVERTISE").empty())
        road_ = TRoad::Advertise;
    else if (!Prop("REINSTALL").empty() || patch)
        road_ = TRoad::Reinstall;
    else
        road_ = TRoad::Install;
    if (road_ == TRoad::Remove && !existing_) return ERROR_UNKNOWN_PRODUCT;
    if (road_ == TRoad::Reinstall && !existing_) return patch ? ERROR_PATCH_TARGET_NOT_FOUND : ERROR_UNKNOWN_PRODUCT;
    if ((road_ == TRoad::Install || road_ == TRoad::Advertise) && existing_ &&
        !SameText(existing_->packageCode, p_.packageCode))
        return ERROR_PRODUCT_VERSION;
    if (existing_ && road_ == TRoad::Remove) perMachine_ = existing_->perMachine;

    // The features and their components.
    const TTable& ft = p_.Table("Feature");
    std::vector<std::string> features;
    std::set<std::string> chosen;
    const std::string addLocal = Prop("ADDLOCAL");
    const int64_t installLevel = Prop("INSTALLLEVEL").empty() ? 1 : std::atoll(Prop("INSTALLLEVEL").c_str());
    std::set<std::string> wanted;
    for (const auto& f : Split(addLocal, ',')) wanted.insert(f);
    std::set<std::string> removed;
    if (road_ != TRoad::Remove)
        for (const auto& f : Split(Prop("REMOVE"), ',')) removed.insert(f);
    if (existing_ && road_ == TRoad::Reinstall)
        for (const auto& f : Split(existing_->features, ';')) wanted.insert(f);
    for (const auto& r : ft.rows) {
        const std::string name = r[static_cast<size_t>(ft.Column("Feature"))];
        const int64_t level = std::atoll(r[static_cast<size_t>(ft.Column("Level"))].c_str());
        if (level <= 0 || removed.count(name)) continue;
        bool take = SameText(addLocal, "ALL") || road_ == TRoad::Advertise || wanted.count(name) > 0 ||
                    (addLocal.empty() && road_ == TRoad::Install && level <= installLevel);
        if (road_ == TRoad::Reinstall) take = wanted.count(name) > 0 || existing_->features.empty();
        if (take) features.push_back(name);
    }
    const TTable& fc = p_.Table("FeatureComponents");
    for (const auto& r : fc.rows)
        if (std::find(features.begin(), features.end(), r[static_cast<size_t>(fc.Column("Feature_"))]) != features.end())
            chosen.insert(r[static_cast<size_t>(fc.Column("Component_"))]);

    const std::string hidden = Prop("MsiHiddenProperties");
    AppendLog("=== Logging started: " + NowText("%m/%d/%Y  %H:%M:%S") + " ===");
    // A hidden property's value is masked also where another property carries it.
    std::vector<std::string> secrets;
    for (const auto& [k, v] : props_)
        if (IsHiddenName(k, hidden) && v.size() >= 3) secrets.push_back(v);
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    {
        std::lock_guard lock(g_mutex);
        g_hiddenValues = secrets;
    }
    for (const auto& [k, v] : props_)
        AppendLog("Property(S): " + k + " = " + (IsHiddenName(k, hidden) ? std::string("********") : v));

    try {
        if (Send(INSTALLMESSAGE_INITIALIZE, "") == IDCANCEL) throw TStop{ERROR_INSTALL_USEREXIT};
        // The total: one tick per file, registry row and shortcut carried out, and the registration.
        total_ = 1;
        if (road_ == TRoad::Remove) {
            total_ = static_cast<int64_t>(ProductChanges(productCode_).size());
        } else if (road_ != TRoad::Advertise) {
            for (const char* t : {"File", "Registry", "Shortcut"}) {
                const TTable& table = p_.Table(t);
                const int32_t c = table.Column("Component_");
                for (const auto& r : table.rows)
                    if (c >= 0 && chosen.count(r[static_cast<size_t>(c)])) {
                        const int32_t n = table.Column("Name");
                        if (std::string(t) == "Registry" && n >= 0) {
                            const std::string& name = r[static_cast<size_t>(n)];
                            if (name == "+" || name == "-" || name == "*") continue;
                        }
                        ++total_;
                    }
            }
        }
        Progress("1: 0 2: " + std::to_string(total_) + " 3: 0 4: 1 ");
        std::vector<std::string> componentIds;
        if (road_ == TRoad::Remove) {
            RemoveProduct();
        } else {
            if (road_ != TRoad::Advertise) InstallComponents(chosen);
            const TTable& comp = p_.Table("Component");
            for (const auto& r : comp.rows)
                if (chosen.count(r[static_cast<size_t>(comp.Column("Component"))]))
                    componentIds.push_back(r[static_cast<size_t>(comp.Column("ComponentId"))]);
            Register(road_);
        }
        if (Send(INSTALLMESSAGE_TERMINATE, "") == IDCANCEL) throw TStop{ERROR_INSTALL_USEREXIT};
        // Commit to the store.
        if (road_ == TRoad::Remove) {
            DeleteProduct(productCode_);
        } else {
            TProduct product;
            product.code = productCode_;
            product.packageCode = p_.packageCode;
            product.name = Prop("ProductName");
            product.version = Prop("ProductVersion");
            product.publisher = Prop("Manufacturer");
            product.perMachine = perMachine_;
            product.state = road_ == TRoad::Advertise ? (existing_ ? existing_->state : INSTALLSTATE_ADVERTISED)
                                                      : INSTALLSTATE_DEFAULT;
            std::string joined;
            for (const auto& f : features) joined += (joined.empty() ? "" : ";") + f;
            product.features = joined;
            product.sourceFolder = FolderOf(packageWindows_);
            // A note another run left of a file it put where none of the user's stood becomes
            // the product's only while that file stands there: a failed run whose notes stayed
            // (its store full) never gives the product a file the user saved there since. This
            // run's own changes come with `changes_`.
            const auto takeOver = [](const TChange& c) {
                if (c.kind != "file" || c.b == "kept" || c.c.rfind("#", 0) != 0) return true;
                return FileMarkOf(c.a) == c.c;
            };
            CommitProduct(product, road_ != TRoad::Advertise ? componentIds : std::vector<std::string>(), changes_,
                          takeOver);
        }
    } catch (const TStop& stop) {
        return Fail(stop.code, "");
    } catch (const std::exception& e) {
        // The store (a full disk, a damaged database) or the file system failed: nothing of the
        // run stays, and the run fails as a whole.
        return Fail(ERROR_INSTALL_FAILURE, e.what());
    }
    AppendLog("MSI (s): Product: " + Prop("ProductName") + " -- Installation completed successfully.");
    AppendLog("=== Logging stopped: " + NowText("%m/%d/%Y  %H:%M:%S") + " ===");
    return rebootNeeded ? ERROR_SUCCESS_REBOOT_REQUIRED : 0u;
}

// One run of a package with its command-line properties, under the run lock.
UINT RunPackage(const std::string& package, const std::map<std::string, std::string>& properties, bool patch,
                bool* reboot) {
    if (reboot) *reboot = false;
    bool expected = false;
    if (!g_running.compare_exchange_strong(expected, true)) return ERROR_INSTALL_ALREADY_RUNNING;
    struct TRunningFlag {
        ~TRunningFlag() { g_running = false; }
    } runningFlag;
    DWORD error = 0;
    const std::string host = win32::HostPathOf(package.c_str(), &error);
    TPackage p;
    RouteLibraryMessages();
    UINT code = host.empty() ? ERROR_INSTALL_PACKAGE_OPEN_FAILED : ReadPackage(host, p);
    if (patch && code != 0) return ERROR_PATCH_PACKAGE_INVALID;
    if (code != 0) return code;
    // The store may fail at any of its calls (a full disk, a damaged database): the run then
    // fails as a whole, its own undo having run where it had begun.
    try {
        if (!TakeRunLock()) return ERROR_INSTALL_ALREADY_RUNNING;
    } catch (const std::exception& e) {
        AppendLog("Error: " + std::string(e.what()));
        return ERROR_INSTALL_FAILURE;
    }
    struct TLock {
        ~TLock() {
            try {
                ReleaseRunLock();
            } catch (const std::exception& e) {
                // Held by this process only: the next run of any process finds it stale.
                AppendLog("Error: " + std::string(e.what()));
            }
        }
    } lock;
    TRun run(std::move(p), package, properties);
    try {
        code = run.Execute(patch);
    } catch (const std::exception& e) {
        AppendLog("Error: " + std::string(e.what()));
        return ERROR_INSTALL_FAILURE;
    }
    if (reboot) *reboot = run.rebootNeeded;
    return code;
}

struct TSession : THandleObject {
    std::string package;
    std::map<std::string, std::string> properties;
    bool rebootAtEnd = false;
};

}  // namespace

void RouteLibraryMessages() {
    // The database library reports what it meets in a damaged package on the error stream, which
    // a silent run must not show: its messages go to the installer's run log instead (dropped
    // when the run keeps none). Only what the library itself ends the process for stays.
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_default_handler(
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
                if (level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) {
                    g_log_default_handler(domain, level, message, nullptr);
                    return;
                }
                AppendLog(std::string("Info: ") + (domain ? std::string(domain) + ": " : std::string()) +
                          (message ? message : ""));
            },
            nullptr);
    });
}

void ResetServiceState() {
    std::lock_guard lock(g_mutex);
    g_uiLevel = 1;
    g_handler = nullptr;
    g_filter = 0;
    g_context = nullptr;
    g_logFile.clear();
    g_logMode = 0;
    g_logAttributes = 0;
}

}  // namespace msi

using namespace msi;

UINT MsiInstallProductA(LPCSTR package, LPCSTR command_line) {
    if (!package) return ERROR_INVALID_PARAMETER;
    std::vector<std::pair<std::string, std::string>> terms;
    if (!ParsePropertyString(command_line ? command_line : "", terms)) return ERROR_INVALID_PARAMETER;
    std::map<std::string, std::string> properties;
    for (auto& [k, v] : terms) properties[k] = v;
    return RunPackage(package, properties, false, nullptr);
}

UINT MsiApplyPatchA(LPCSTR patch, LPCSTR, int32_t, LPCSTR command_line) {
    if (!patch) return ERROR_INVALID_PARAMETER;
    std::vector<std::pair<std::string, std::string>> terms;
    if (!ParsePropertyString(command_line ? command_line : "", terms)) return ERROR_INVALID_PARAMETER;
    std::map<std::string, std::string> properties;
    for (auto& [k, v] : terms) properties[k] = v;
    return RunPackage(patch, properties, true, nullptr);
}

UINT MsiOpenPackageA(LPCSTR package, MSIHANDLE* session) {
    if (!package || !session) return ERROR_INVALID_PARAMETER;
    *session = 0;
    DWORD error = 0;
    const std::string host = win32::HostPathOf(package, &error);
    TPackage p;
    RouteLibraryMessages();
    const UINT code = host.empty() ? ERROR_INSTALL_PACKAGE_OPEN_FAILED : ReadPackage(host, p);
    if (code != 0) return code;
    auto s = std::make_shared<TSession>();
    s->package = package;
    *session = AddHandle(s);
    return 0;
}

UINT MsiSetPropertyA(MSIHANDLE session, LPCSTR name, LPCSTR value) {
    auto s = HandleAs<TSession>(session);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    s->properties[name] = value ? value : "";
    return 0;
}

UINT MsiDoActionA(MSIHANDLE session, LPCSTR action) {
    auto s = HandleAs<TSession>(session);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!action || std::string(action) != "INSTALL") return ERROR_FUNCTION_NOT_CALLED;
    bool reboot = false;
    const UINT code = RunPackage(s->package, s->properties, false, &reboot);
    s->rebootAtEnd = reboot;
    return code == ERROR_SUCCESS_REBOOT_REQUIRED ? 0u : code;
}

BOOL MsiGetMode(MSIHANDLE session, int32_t mode) {
    auto s = HandleAs<TSession>(session);
    if (!s) return FALSE;
    return mode == MSIRUNMODE_REBOOTATEND && s->rebootAtEnd ? TRUE : FALSE;
}

UINT MsiSourceListAddSourceA(LPCSTR product, LPCSTR, DWORD, LPCSTR source) {
    if (!product || !source) return ERROR_INVALID_PARAMETER;
    const auto p = FindProduct(product);
    if (!p) return ERROR_UNKNOWN_PRODUCT;
    const HKEY root = p->perMachine ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
    const std::string key = (p->perMachine ? "Installer\\Products\\" : "SOFTWARE\\Microsoft\\Installer\\Products\\") +
                            PackedCode(p->code) + "\\SourceList\\Net";
    machine::ReadProfile([](const machine::Profile&) {});
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return ERROR_BAD_CONFIGURATION;
    int32_t highest = 0;
    bool present = false;
    const std::string wanted = WithBackslash(source);
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof(name);
        BYTE data[1024];
        DWORD dataSize = sizeof(data) - 1, type = 0;
        if (RegEnumValueA(h, i, name, &length, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        data[std::min<DWORD>(dataSize, sizeof(data) - 1)] = 0;
        highest = std::max(highest, std::atoi(name));
        if (SameText(reinterpret_cast<char*>(data), wanted)) present = true;
    }
    if (!present) {
        const std::string name = std::to_string(highest + 1);
        RegSetValueExA(h, name.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(wanted.c_str()),
                       static_cast<DWORD>(wanted.size() + 1));
    }
    RegCloseKey(h);
    return 0;
}

INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND*) {
    std::lock_guard lock(g_mutex);
    const INSTALLUILEVEL previous = g_uiLevel;
    g_uiLevel = level;
    return previous;
}

INSTALLUI_HANDLERA MsiSetExternalUIA(INSTALLUI_HANDLERA handler, DWORD filter, LPVOID context) {
    std::lock_guard lock(g_mutex);
    const INSTALLUI_HANDLERA previous = g_handler;
    g_handler = handler;
    g_filter = filter;
    g_context = context;
    return previous;
}

UINT MsiEnableLogA(DWORD mode, LPCSTR file, DWORD attributes) {
    std::lock_guard lock(g_mutex);
    g_logMode = mode;
    g_logAttributes = attributes;
    g_logFile = file ? file : "";
    return 0;
}
