// The archive library over libarchive: listing and extraction of 7z and zip archives.
#include "zet/zet.h"
#include "hostpath.h"
#include "utf8_thread.h"

#include <archive.h>
#include <archive_entry.h>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "machine/paths.h"

namespace zet {
namespace {

thread_local int32_t last_error = ZET_ERROR_NONE;

constexpr size_t kReadBlock = 1 << 20;
// Longest name part and longest entry name the host file system takes (NAME_MAX, PATH_MAX
// less room for the destination); longer names are refused before anything is written.
constexpr size_t kMaxNamePart = 255;
constexpr size_t kMaxEntryName = 2048;
constexpr uint64_t kFileTimeEpochOffset = 11644473600ULL;  // seconds from 1601 to 1970

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Password handling for one call: the given password first, then the callback,
// asked a bounded number of times so that a callback repeating a wrong password
// cannot keep the reader asking for ever.
struct PasswordSource {
    ZetPasswordCallback callback = nullptr;
    int32_t asked = 0;
    char buffer[ZET_PASSWORD_BUFFER_SIZE] = {};
};

const char* AskPassword(archive*, void* data) {
    auto* src = static_cast<PasswordSource*>(data);
    if (!src->callback || src->asked >= ZET_PASSWORD_TRIES) return nullptr;
    ++src->asked;
    std::memset(src->buffer, 0, sizeof src->buffer);
    if (src->callback(src->buffer) == 0) return nullptr;
    src->buffer[sizeof src->buffer - 1] = '\0';
    return src->buffer;
}

// Classifies a libarchive failure: a password problem, or damaged data.
int32_t ReadFailure(archive* a) {
    const char* msg = archive_error_string(a);
    if (msg) {
        std::string_view m(msg);
        if (m.find("assphrase") != std::string_view::npos ||
            m.find("ncrypt") != std::string_view::npos)
            return ZET_ERROR_CANNOT_OPEN;
    }
    return ZET_ERROR_DAMAGED;
}

// Classifies a header that did not read cleanly. A warning fails the entry as an error does:
// a header that disagrees with the archive's directory (size, CRC) is a damaged archive, and a
// name that cannot be decoded by the archive's rules is an illegal one.
bool Spelled(const std::string& utf8);

int32_t HeaderFailure(archive* a, archive_entry* e, int r) {
    if (r == ARCHIVE_WARN && e) {
        const char* name = archive_entry_pathname_utf8(e);
        if (!name || !Spelled(name)) return ZET_ERROR_ILLEGAL_PATH;  // a name that cannot be decoded
    }
    return ReadFailure(a);
}

// ---- zip: the central directory's names against the local headers' ----
//
// The reader takes an entry's name from its local header, and the directory's from the
// central one; a zip whose two disagree names one file to a lister and writes another.

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) { return static_cast<uint32_t>(Le16(p)) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const unsigned char* p) { return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

bool ReadAt(int fd, uint64_t at, size_t n, std::vector<unsigned char>& out) {
    out.resize(n);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// ZET_ERROR_DAMAGED when a zip's local header names another entry than its central directory
// entry (or is missing where the directory puts it); ZET_ERROR_NONE otherwise, also for what
// is no zip or a zip the reader itself will find damaged.
int32_t ZipNamesAgree(int fd, uint64_t size) {
    constexpr uint64_t kEndRecord = 22, kLongestComment = 0xFFFF;
    if (size < kEndRecord) return ZET_ERROR_NONE;
    const uint64_t tail_size = std::min<uint64_t>(size, kEndRecord + kLongestComment);
    std::vector<unsigned char> tail;
    if (!ReadAt(fd, size - tail_size, static_cast<size_t>(tail_size), tail)) return ZET_ERROR_NONE;
    int64_t found = -1;
    for (int64_t i = static_cast<int64_t>(tail_size - kEndRecord); i >= 0; --i) {
        const unsigned char* p = tail.data() + i;
        if (Le32(p) == 0x06054b50 && static_cast<uint64_t>(i) + kEndRecord + Le16(p + 20) <= tail_size) {
            found = i;
            break;
        }
    }
    if (found < 0) return ZET_ERROR_NONE;  // no zip (a 7z archive)
    const unsigned char* end = tail.data() + found;
    const uint64_t end_at = size - tail_size + static_cast<uint64_t>(found);
    uint64_t entries = Le16(end + 10), cd_size = Le32(end + 12), cd_at = Le32(end + 16), shift = 0;
    if (entries == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_at == 0xFFFFFFFFu) {
        // Zip64: the locator just before the end record gives the zip64 end record.
        std::vector<unsigned char> b;
        if (end_at < 20 || !ReadAt(fd, end_at - 20, 20, b) || Le32(b.data()) != 0x07064b50) return ZET_ERROR_NONE;
        const uint64_t record = Le64(b.data() + 8);
        if (record > size || size - record < 56 || !ReadAt(fd, record, 56, b) || Le32(b.data()) != 0x06064b50)
            return ZET_ERROR_NONE;
        entries = Le64(b.data() + 32);
        cd_size = Le64(b.data() + 40);
        cd_at = Le64(b.data() + 48);
    } else {
        // Data before the archive (a self-extracting stub) moves every offset alike.
        if (cd_at + cd_size > end_at) return ZET_ERROR_NONE;
        shift = end_at - (cd_at + cd_size);
    }
    if (cd_at > size || cd_size > size - cd_at) return ZET_ERROR_NONE;
    if (cd_at + shift > size || cd_size > size - cd_at - shift) return ZET_ERROR_NONE;
    std::vector<unsigned char> cd;
    if (!ReadAt(fd, cd_at + shift, static_cast<size_t>(cd_size), cd)) return ZET_ERROR_NONE;
    std::vector<unsigned char> local;
    size_t at = 0;
    for (uint64_t k = 0; k < entries; ++k) {
        if (cd.size() - at < 46 || Le32(cd.data() + at) != 0x02014b50) return ZET_ERROR_NONE;
        const unsigned char* c = cd.data() + at;
        const size_t name_len = Le16(c + 28), extra_len = Le16(c + 30), comment_len = Le16(c + 32);
        if (cd.size() - at - 46 < name_len + extra_len + comment_len) return ZET_ERROR_NONE;
        uint64_t local_at = Le32(c + 42);
        if (local_at == 0xFFFFFFFFu) {
            // The zip64 extra field holds, in order, the sizes that overflowed and the offset.
            const unsigned char* x = c + 46 + name_len;
            for (size_t i = 0; i + 4 <= extra_len;) {
                const uint16_t id = Le16(x + i), len = Le16(x + i + 2);
                if (i + 4 + len > extra_len) break;
                if (id == 0x0001) {
                    size_t skip = (Le32(c + 24) == 0xFFFFFFFFu ? 8 : 0) + (Le32(c + 20) == 0xFFFFFFFFu ? 8 : 0);
                    if (skip + 8 <= len) local_at = Le64(x + i + 4 + skip);
                    break;
                }
                i += 4 + len;
            }
        }
        local_at += shift;
        if (local_at > size || size - local_at < 30 || !ReadAt(fd, local_at, 30, local) ||
            Le32(local.data()) != 0x04034b50)
            return ZET_ERROR_DAMAGED;
        const size_t local_len = Le16(local.data() + 26);
        if (local_len != name_len || !ReadAt(fd, local_at + 30, local_len, local) ||
            !std::equal(local.begin(), local.end(), c + 46))
            return ZET_ERROR_DAMAGED;
        at += 46 + name_len + extra_len + comment_len;
    }
    return ZET_ERROR_NONE;
}

int32_t OpenReader(const std::string& path, const char* password, PasswordSource& pw,
                   ArchivePtr& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ZET_ERROR_NOT_FOUND;
    {
        Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.valid())
            if (const int32_t err = ZipNamesAgree(file.get(), static_cast<uint64_t>(st.st_size))) return err;
    }
    ArchivePtr a(archive_read_new());
    if (!a) return ZET_ERROR_CANNOT_OPEN;
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_zip(a.get());
    // A zip name without the UTF-8 flag is in the format's own code page.
    archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP437");
    if (password && *password) archive_read_add_passphrase(a.get(), password);
    if (pw.callback) archive_read_set_passphrase_callback(a.get(), &pw, AskPassword);
    if (archive_read_open_filename(a.get(), path.c_str(), kReadBlock) != ARCHIVE_OK)
        return ZET_ERROR_CANNOT_OPEN;
    out = std::move(a);
    return ZET_ERROR_NONE;
}

// Characters no name on the target system may hold: control characters and <>:"|?*.
bool BadNameChar(unsigned char c) {
    return c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

// Whether the target system can address a name part as it is spelled: "." names the
// folder itself; a part ending in a dot or a blank would lose them there, so that the
// file could not be named again to remove it.
bool AddressablePart(std::string_view part) {
    if (part.empty() || part == ".") return true;
    if (part == ".." || part.size() > kMaxNamePart) return false;
    for (unsigned char c : part)
        if (BadNameChar(c)) return false;
    return part.back() != '.' && part.back() != ' ';
}

// The entry's name with '/' separators and no trailing separator, or false when it
// is one the library refuses: empty, absolute, with a drive letter, with a ".."
// component, with a part the target system cannot address, or too long for a path.
// Backslashes count as separators, as they would on the target system.
// Whether UTF-8 text is well formed.
bool WellFormedUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Whether a name arrived as text: decoded by the archive's rules into well-formed UTF-8. A name
// outside the machine's ANSI code page is kept (the media copies take the wide road for it).
bool Spelled(const std::string& utf8) { return WellFormedUtf8(utf8); }

bool CleanName(const char* raw, std::string& name) {
    if (!raw || !*raw) return false;
    if (!Spelled(raw)) return false;
    name.assign(raw);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name[0] == '/') return false;
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name.size() > kMaxEntryName) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (!AddressablePart(std::string_view(name.data() + start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// The entry's name in UTF-8, decoded by the archive's own rules; none when it cannot be.
const char* EntryName(archive_entry* e) { return archive_entry_pathname_utf8(e); }

// Whether the name is only "." components: it names the destination itself.
bool NamesRoot(const std::string& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string_view part(name.data() + start, end - start);
        if (!part.empty() && part != ".") return false;
        start = end + 1;
    }
    return true;
}

// Checks an entry: a name the library accepts and a plain file or folder. A folder
// entry for the archive's root ("./") is accepted and has nothing to create; a file
// cannot take the destination's place.
bool EntryAllowed(archive_entry* e, std::string& name) {
    if (!CleanName(EntryName(e), name)) return false;
    if (archive_entry_hardlink(e) || archive_entry_symlink(e)) return false;
    auto type = archive_entry_filetype(e);
    if (type == AE_IFDIR) return true;
    return type == AE_IFREG && !NamesRoot(name);
}

uint64_t EntryFileTime(archive_entry* e) {
    if (!archive_entry_mtime_is_set(e)) return 0;
    int64_t sec = archive_entry_mtime(e);
    int64_t ns = archive_entry_mtime_nsec(e);
    if (sec < -static_cast<int64_t>(kFileTimeEpochOffset)) return 0;
    return (static_cast<uint64_t>(sec + static_cast<int64_t>(kFileTimeEpochOffset))) * 10000000ULL +
           static_cast<uint64_t>(ns / 100);
}

uint32_t EntryAttributes(archive_entry* e) {
    uint32_t attr = archive_entry_filetype(e) == AE_IFDIR ? 0x10u : 0x20u;
    if ((archive_entry_perm(e) & 0200) == 0) attr |= 0x01u;
    return attr;
}

struct ListHandle {
    std::vector<std::string> names;
    std::vector<ZetItem> items;
};

int32_t Fail(int32_t code) {
    last_error = code;
    return code;
}

std::vector<std::string_view> SplitName(const std::string& name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end > start && std::string_view(name.data() + start, end - start) != ".")
            parts.emplace_back(name.data() + start, end - start);
        start = end + 1;
    }
    return parts;
}

uint64_t FileTimeOf(const struct stat& st) {
    return static_cast<uint64_t>(st.st_mtim.tv_sec + static_cast<int64_t>(kFileTimeEpochOffset)) *
               10000000ULL +
           static_cast<uint64_t>(st.st_mtim.tv_nsec / 100);
}

struct Extraction {
    archive* a = nullptr;
    int dest = -1;
    std::string dest_path;
    bool keep_paths = true;
    ZetProgressCallback progress = nullptr;
    ZetAcceptCallback accept = nullptr;
    ZetOverwriteCallback overwrite = nullptr;
    int32_t overwrite_mode = -1;  // ZET_OVERWRITE_SKIP_ALL or ZET_OVERWRITE_ALL once answered
    // The names of each folder met, by folder identity: case-insensitive key -> name on disk.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> listings;
};

std::string FolderKey(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The listing of a folder kept for this extraction, read on first use.
std::unordered_map<std::string, std::string>* ListingOf(Extraction& x, int dir) {
    const std::string key = FolderKey(dir);
    if (key.empty()) return nullptr;
    auto it = x.listings.find(key);
    if (it != x.listings.end()) return &it->second;
    std::unordered_map<std::string, std::string> names;
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return nullptr;
    }
    while (dirent* de = ::readdir(d)) {
        const std::string_view n(de->d_name);
        if (n == "." || n == "..") continue;
        names.emplace(machine::FoldUtf8(n), std::string(n));
    }
    ::closedir(d);
    return &x.listings.emplace(key, std::move(names)).first->second;
}

// The name on disk that `part` meets in `dir`: the machine's names match without regard to
// case, so an entry meets an existing file or folder whatever its spelling (the one spelled
// exactly wins). A name met nowhere is its own.
std::string Namesake(Extraction& x, int dir, const std::string& part) {
    struct stat st {};
    if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return part;
    if (auto* names = ListingOf(x, dir)) {
        auto it = names->find(machine::FoldUtf8(part));
        if (it != names->end()) {
            if (::fstatat(dir, it->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return it->second;
            names->erase(it);  // gone meanwhile
        }
    }
    return part;
}

// Notes a name this extraction made in `dir`.
void Made(Extraction& x, int dir, const std::string& name) {
    auto it = x.listings.find(FolderKey(dir));
    if (it != x.listings.end()) it->second.emplace(machine::FoldUtf8(name), name);
}

// Creates (or opens) each folder of `parts` below the destination, refusing to follow links;
// each part meets an existing folder whatever its case. `path` gets the folders' names on disk.
Fd OpenFolderChain(Extraction& x, const std::vector<std::string_view>& parts, size_t count, std::string& path) {
    Fd cur(::dup(x.dest));
    for (size_t i = 0; i < count && cur.valid(); ++i) {
        const std::string part = Namesake(x, cur.get(), std::string(parts[i]));
        if (::mkdirat(cur.get(), part.c_str(), 0755) == 0)
            Made(x, cur.get(), part);
        else if (errno != EEXIST)
            return Fd();
        cur = Fd(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        path += part;
        path += '/';
    }
    return cur;
}

// Asks whether an existing file is replaced; answers 1 replace, 0 keep, or an error code.
// `leaf` is the name on disk the entry meets, `on_disk` its path below the destination.
int32_t DecideOverwrite(Extraction& x, int dir, const std::string& leaf, const std::string& on_disk,
                        const std::string& name, archive_entry* e) {
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
    if (!S_ISREG(st.st_mode)) return -ZET_ERROR_WRITE;
    if (x.overwrite_mode == ZET_OVERWRITE_ALL) return 1;
    if (x.overwrite_mode == ZET_OVERWRITE_SKIP_ALL) return 0;
    if (!x.overwrite) return 1;
    std::string existing = x.dest_path + "/" + on_disk;
    uint64_t size = static_cast<uint64_t>(st.st_size), time = FileTimeOf(st);
    uint64_t nsize = static_cast<uint64_t>(archive_entry_size(e)), ntime = EntryFileTime(e);
    int32_t answer = x.overwrite(existing.c_str(), static_cast<uint32_t>(size),
                                 static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(time),
                                 static_cast<uint32_t>(time >> 32), name.c_str(),
                                 static_cast<uint32_t>(nsize), static_cast<uint32_t>(nsize >> 32),
                                 static_cast<uint32_t>(ntime), static_cast<uint32_t>(ntime >> 32));
    switch (answer) {
        case ZET_OVERWRITE_YES: return 1;
        case ZET_OVERWRITE_SKIP_ALL: x.overwrite_mode = answer; return 0;
        case ZET_OVERWRITE_CANCEL: return -ZET_ERROR_CANCELLED;
        case ZET_OVERWRITE_ALL: x.overwrite_mode = answer; return 1;
        default: return 0;  // ZET_OVERWRITE_SKIP and anything unknown keep the file
    }
}

// A file being written under a passing name in its folder; removed unless Commit gave it
// its own name.
class PassingFile {
public:
    PassingFile(int dir) : dir_(dir) {
        static std::atomic<uint32_t> counter{0};
        for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
            name_ = ".zet" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
            fd_ = Fd(::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!fd_.valid() && errno != EEXIST) break;
        }
        if (!fd_.valid()) name_.clear();  // nothing of ours to remove
    }
    PassingFile(const PassingFile&) = delete;
    PassingFile& operator=(const PassingFile&) = delete;
    ~PassingFile() {
        fd_.reset();
        if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    }
    int get() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    // Closes the file and gives it the leaf name, replacing what had that name.
    bool Commit(const std::string& leaf) {
        if (::close(fd_.release()) != 0) return false;  // a failed close means lost data
        if (::renameat(dir_, name_.c_str(), dir_, leaf.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    int dir_;
    std::string name_;
    Fd fd_;
};

// Writes all of `len` bytes at `at`.
bool WriteAt(int fd, const char* p, size_t len, off_t at) {
    while (len > 0) {
        ssize_t n = ::pwrite(fd, p, len, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Whether a name is one the target system runs as a program by its extension.
bool ProgramName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = machine::FoldUtf8(name.substr(dot));
    return ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd";
}

// The mode of an extracted file: writable or read-only as the entry says, with the execute
// bits the archive gives it (a zip's Unix mode, a 7z's Unix attributes). A program by its
// extension is executable whatever the archive says, since an archive made on the target
// system carries no execute bits.
mode_t FileMode(archive_entry* e, const std::string& leaf) {
    const mode_t perm = archive_entry_perm(e);
    mode_t exec = perm & 0111;
    if (exec == 0 && ProgramName(leaf)) exec = 0111;
    return ((perm & 0200) ? 0644 : 0444) | exec;
}

// Writes the data of the current entry to a new file below the destination.
int32_t WriteEntry(Extraction& x, const std::string& name, archive_entry* e, uint64_t& written) {
    auto parts = SplitName(name);
    bool folder = archive_entry_filetype(e) == AE_IFDIR;
    if (parts.empty()) return folder ? ZET_ERROR_NONE : ZET_ERROR_ILLEGAL_PATH;  // the destination itself
    if (!x.keep_paths) {
        if (folder) return ZET_ERROR_NONE;
        parts.erase(parts.begin(), parts.end() - 1);
    }
    size_t dirs = folder ? parts.size() : parts.size() - 1;
    std::string on_disk;
    Fd dir = OpenFolderChain(x, parts, dirs, on_disk);
    if (!dir.valid()) return ZET_ERROR_WRITE;
    if (folder) return ZET_ERROR_NONE;

    const std::string leaf = Namesake(x, dir.get(), std::string(parts.back()));
    on_disk += leaf;
    int32_t decision = DecideOverwrite(x, dir.get(), leaf, on_disk, name, e);
    if (decision < 0) return -decision;
    if (decision == 0) return ZET_ERROR_NONE;

    const mode_t mode = FileMode(e, leaf);
    PassingFile out(dir.get());
    if (!out.valid()) return ZET_ERROR_WRITE;

    // The entry's data must come whole and checked: libarchive reports a failed CRC or
    // authentication check and a wrong size as a warning, which fails the entry here as
    // any other read error does. No more than the declared size is written.
    const bool sized = archive_entry_size_is_set(e);
    const int64_t declared = sized ? archive_entry_size(e) : 0;
    const void* buf = nullptr;
    size_t len = 0;
    la_int64_t offset = 0;
    int64_t end = 0;
    for (;;) {
        int r = archive_read_data_block(x.a, &buf, &len, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return ReadFailure(x.a);
        if (offset != end) return ZET_ERROR_DAMAGED;  // the formats read have no holes
        size_t take = len;
        bool over = false;
        if (sized && static_cast<uint64_t>(offset) + len > static_cast<uint64_t>(declared)) {
            take = offset < declared ? static_cast<size_t>(declared - offset) : 0;
            over = true;
        }
        if (!WriteAt(out.get(), static_cast<const char*>(buf), take, static_cast<off_t>(offset)))
            return ZET_ERROR_WRITE;
        if (over) return ZET_ERROR_DAMAGED;  // more data than the entry declares
        const int64_t at = static_cast<int64_t>(offset) + static_cast<int64_t>(take);
        if (at > end) end = at;
        written += take;
    }
    if (sized && end != declared) return ZET_ERROR_DAMAGED;  // less data than the entry declares
    if (archive_entry_mtime_is_set(e)) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = archive_entry_mtime(e);
        times[1].tv_nsec = archive_entry_mtime_nsec(e);
        ::futimens(out.get(), times);
    }
    if (mode != 0644) ::fchmod(out.get(), mode);
    if (!out.Commit(leaf)) return ZET_ERROR_WRITE;
    Made(x, dir.get(), leaf);
    return ZET_ERROR_NONE;
}

std::string NormalTarget(const char* raw) {
    std::string n(raw);
    for (char& c : n)
        if (c == '\\') c = '/';
    while (!n.empty() && n.back() == '/') n.pop_back();
    return n;
}

uint32_t ToKiB(uint64_t bytes) {
    uint64_t k = bytes / 1024;
    return k > 0x7fffffffULL ? 0x7fffffffu : static_cast<uint32_t>(k);
}

}  // namespace
}  // namespace zet

using namespace zet;

ZET_API void* OpenListArchive(const char* archive_path, int32_t, ZetPasswordCallback password_cb,
                              int32_t, int32_t, int32_t, const char* password, ZetItem** items,
                              int32_t* count) {
    try {
        const Utf8Thread utf8;
        if (items) *items = nullptr;
        if (count) *count = 0;
        if (!archive_path || !items || !count) return Fail(ZET_ERROR_ARGUMENT), nullptr;
        PasswordSource pw;
        pw.callback = password_cb;
        ArchivePtr a;
        if (int32_t err = OpenReader(ToHostPath(archive_path), password, pw, a)) return Fail(err), nullptr;

        auto handle = std::make_unique<ListHandle>();
        std::vector<uint64_t> sizes, times;
        std::vector<uint32_t> attrs;
        archive_entry* e = nullptr;
        std::string name;
        for (;;) {
            int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return Fail(HeaderFailure(a.get(), e, r)), nullptr;
            if (!EntryAllowed(e, name)) return Fail(ZET_ERROR_ILLEGAL_PATH), nullptr;
            handle->names.push_back(name);
            sizes.push_back(archive_entry_size_is_set(e) ? static_cast<uint64_t>(archive_entry_size(e)) : 0);
            times.push_back(EntryFileTime(e));
            attrs.push_back(EntryAttributes(e));
        }
        if (handle->names.size() > 0x7fffffffu) return Fail(ZET_ERROR_DAMAGED), nullptr;
        handle->items.resize(handle->names.size());
        for (size_t i = 0; i < handle->names.size(); ++i) {
            ZetItem& it = handle->items[i];
            it.name = handle->names[i].c_str();
            it.size = sizes[i];
            it.file_time = times[i];
            it.attributes = attrs[i];
        }
        *items = handle->items.empty() ? nullptr : handle->items.data();
        *count = static_cast<int32_t>(handle->items.size());
        last_error = ZET_ERROR_NONE;
        return handle.release();
    } catch (const std::bad_alloc&) {
        Fail(ZET_ERROR_DAMAGED);
        return nullptr;
    } catch (...) {
        Fail(ZET_ERROR_DAMAGED);
        return nullptr;
    }
}

ZET_API int32_t CloseListArchive(void* handle) {
    if (!handle) return 0;
    delete static_cast<ListHandle*>(handle);
    return 1;
}

ZET_API int32_t ExtractArchive(const char* archive_path, int32_t, const char* destination,
                               const TSZW_TARGETFILES* targets, int32_t path_option,
                               const char* password, ZetPasswordCallback password_cb,
                               ZetProgressCallback progress_cb, ZetAcceptCallback accept_cb,
                               ZetOverwriteCallback overwrite_cb) {
    try {
        const Utf8Thread utf8;
        if (!archive_path || !destination || !*destination) return Fail(ZET_ERROR_ARGUMENT), 0;
        std::unordered_set<std::string> wanted;
        if (targets) {
            if (targets->count > 0 && !targets->names) return Fail(ZET_ERROR_ARGUMENT), 0;
            for (uint32_t i = 0; i < targets->count; ++i)
                if (targets->names[i]) wanted.insert(NormalTarget(targets->names[i]));
        }

        Extraction x;
        x.dest_path = ToMachineHostPath(destination);
        if (x.dest_path.empty()) return Fail(ZET_ERROR_WRITE), 0;
        while (x.dest_path.size() > 1 && x.dest_path.back() == '/') x.dest_path.pop_back();
        Fd dest(::open(x.dest_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dest.valid()) return Fail(ZET_ERROR_WRITE), 0;
        x.dest = dest.get();
        x.keep_paths = path_option == ZET_KEEP_PATHS;
        x.progress = progress_cb;
        x.accept = accept_cb;
        x.overwrite = overwrite_cb;

        PasswordSource pw;
        pw.callback = password_cb;
        ArchivePtr a;
        if (int32_t err = OpenReader(ToHostPath(archive_path), password, pw, a)) return Fail(err), 0;
        x.a = a.get();

        // The entries to write and their total size come from the headers, which
        // the formats keep apart from the data; a second pass over them is cheap.
        int32_t total = 0, all = 0, index = 0, done = 0;
        uint64_t total_bytes = 0, written = 0;
        archive_entry* e = nullptr;
        std::string name;
        for (;;) {
            int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return Fail(HeaderFailure(a.get(), e, r)), 0;
            if (!EntryAllowed(e, name) || x.dest_path.size() + 1 + name.size() >= PATH_MAX)
                return Fail(ZET_ERROR_ILLEGAL_PATH), 0;
            ++all;
            if (targets && !wanted.count(name)) continue;
            ++total;
            if (archive_entry_size_is_set(e)) total_bytes += static_cast<uint64_t>(archive_entry_size(e));
        }
        a.reset();
        if (int32_t err = OpenReader(ToHostPath(archive_path), password, pw, a)) return Fail(err), 0;
        x.a = a.get();

        for (;; ++index) {
            int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return Fail(HeaderFailure(a.get(), e, r)), 0;
            if (!EntryAllowed(e, name)) return Fail(ZET_ERROR_ILLEGAL_PATH), 0;
            if (targets && !wanted.count(name)) continue;
            if (accept_cb && accept_cb(index, all) == 0) continue;
            if (int32_t err = WriteEntry(x, name, e, written)) return Fail(err), 0;
            ++done;
            if (progress_cb && progress_cb(name.c_str(), done, total, static_cast<int32_t>(ToKiB(written)),
                                           static_cast<int32_t>(ToKiB(total_bytes))) == 0)
                return Fail(ZET_ERROR_CANCELLED), 0;
        }
        last_error = ZET_ERROR_NONE;
        return 1;
    } catch (...) {
        Fail(ZET_ERROR_DAMAGED);
        return 0;
    }
}

ZET_API int32_t GetLastArchiveError(int32_t) { return last_error; }
