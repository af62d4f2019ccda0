// Fuzz target: extracting an archive of arbitrary bytes into a fresh folder of a machine.
// Whatever the archive holds, nothing may be created outside that folder, no link inside it
// may point outside, no file outside the machine's root may change (the destination holds a
// link to a host folder, and a third of the inputs, by their digest, extract into that link), and every file in it
// must hold the data of an entry that came whole and checked: an entry whose header or data
// fails its check (CRC, authentication, a header that disagrees with the archive's directory)
// or its declared size leaves no file. Any of these is a finding (abort).
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "machine/paths.h"
#include "zet/zet.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "pw";

// <base>/input.arc is the archive; <base>/machine the machine root, whose C:\dest is the
// destination; <base>/outside a host folder that C:\dest\linked leads to. The base holds
// nothing but these.
const fs::path& Base() {
    static const fs::path base = machine::fuzz::OwnBase("zet_xfuzz_");
    return base;
}

using machine::fuzz::Finding;

bool Inside(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// FNV-1a over a file's or an entry's data.
struct Digest {
    uint64_t h = 1469598103934665603ULL;
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    }
};

uint64_t FileDigest(const fs::path& file) {
    Digest d;
    std::ifstream in(file, std::ios::binary);
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) d.Add(buf, static_cast<size_t>(in.gcount()));
    return d.h;
}

// The destination path (relative, '/' separated) an entry's file takes, as the library maps it.
std::string OutputName(const char* raw, bool keepPaths) {
    std::string name(raw ? raw : "");
    for (char& c : name)
        if (c == '\\') c = '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) return {};
    if (!keepPaths) return parts.back();
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// For every file name the archive's entries map to (without regard to case, as the machine's
// names match), the digests of the entries whose header and data read whole and checked, as
// an independent reader sees them. A header that reads with a warning ends the reading, as it
// fails the archive for the standard archive tool: no entry from there on is good.
std::map<std::string, std::set<uint64_t>> GoodEntries(const fs::path& input, bool keepPaths) {
    std::map<std::string, std::set<uint64_t>> good;
    // Names decode to UTF-8 (a zip's names without the UTF-8 flag from code page 437).
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const locale_t previous = utf8 ? ::uselocale(utf8) : static_cast<locale_t>(0);
    archive* a = archive_read_new();
    archive_read_support_format_7zip(a);
    archive_read_support_format_zip(a);
    archive_read_set_format_option(a, "zip", "hdrcharset", "CP437");
    archive_read_add_passphrase(a, kPassword);
    if (archive_read_open_filename(a, input.c_str(), 1 << 20) == ARCHIVE_OK) {
        archive_entry* e = nullptr;
        for (;;) {
            const int r = archive_read_next_header(a, &e);
            if (r != ARCHIVE_OK) break;
            if (archive_entry_filetype(e) != AE_IFREG) continue;
            const char* n = archive_entry_pathname_utf8(e);
            if (!n) continue;
            const std::string name = machine::FoldUtf8(OutputName(n, keepPaths));
            Digest d;
            bool whole = true;
            int64_t end = 0;
            const void* buf = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int rd = archive_read_data_block(a, &buf, &len, &offset);
                if (rd == ARCHIVE_EOF) break;
                if (rd != ARCHIVE_OK || offset != end) {
                    whole = false;
                    break;
                }
                d.Add(buf, len);
                end += static_cast<int64_t>(len);
            }
            if (archive_entry_size_is_set(e) && archive_entry_size(e) != end) whole = false;
            if (whole && !name.empty()) good[name].insert(d.h);
        }
    }
    archive_read_free(a);
    if (previous) ::uselocale(previous);
    return good;
}

// Every entry below a host folder with its data's digest (links by their target text).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_directory()) out[rel] = "folder";
        else out[rel] = std::to_string(FileDigest(it->path()));
    }
    return out;
}

void CheckTree(const fs::path& machineRoot, const fs::path& dest, const std::set<std::string>& rootNames,
               const std::set<std::string>& driveNames, const std::map<std::string, std::set<uint64_t>>& good) {
    for (const std::string& n : Names(Base()))
        if (n != "input.arc" && n != "machine" && n != "outside") Finding("archive escaped its destination: " + n);
    for (const std::string& n : Names(machineRoot))
        if (!rootNames.count(n) && n.rfind("machine.db", 0) != 0) Finding("archive escaped its destination: " + n);
    for (const std::string& n : Names(dest.parent_path()))
        if (!driveNames.count(n) && n != "dest") Finding("archive escaped its destination: " + n);

    const fs::path root = fs::canonical(dest);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (it->path() == dest / "linked") continue;  // the host folder's link, made by this target
            const fs::path target = fs::read_symlink(it->path(), ec);
            const fs::path resolved = (target.is_absolute() ? target : it->path().parent_path() / target).lexically_normal();
            if (!Inside(fs::weakly_canonical(resolved, ec), root))
                Finding("archive escaped its destination: " + it->path().string() + " -> " + target.string());
        } else if (S_ISREG(st.st_mode)) {
            if (st.st_nlink > 1) Finding("archive escaped its destination: hard link " + it->path().string());
            const std::string rel = machine::FoldUtf8(it->path().lexically_relative(dest).generic_string());
            const auto g = good.find(rel);
            if (g == good.end() || !g->second.count(FileDigest(it->path())))
                Finding("a file holds data that did not come whole and checked: " + rel);
        } else if (!S_ISDIR(st.st_mode)) {
            Finding("archive escaped its destination: special file " + it->path().string());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path base = Base();
    const fs::path machineRoot = base / "machine";
    const fs::path input = base / "input.arc";
    fs::create_directories(base);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The first extraction makes the machine; what its root and drive C hold then is all
    // they may ever hold besides the destination.
    static const fs::path drive = [&] {
        ExtractArchive(input.c_str(), ZET_EXTRACT, "C:\\", nullptr, ZET_KEEP_PATHS, "", nullptr, nullptr,
                       [](int32_t, int32_t) { return int32_t{0}; }, nullptr);
        return machineRoot / "drive_c";
    }();
    static const std::set<std::string> rootNames = Names(machineRoot);
    static const std::set<std::string> driveNames = Names(drive);
    const fs::path dest = drive / "dest";
    std::error_code ec;
    fs::remove_all(dest, ec);
    fs::create_directories(dest);

    // A host folder outside the machine, with a link to it in the destination: nothing in it
    // may change, whether entries name the link or the extraction is aimed into it.
    const fs::path outside = base / "outside";
    static const std::map<std::string, std::string> outsideBefore = [&] {
        fs::create_directories(outside / "sub");
        std::ofstream(outside / "kept.txt") << "host file";
        std::ofstream(outside / "sub" / "deeper.txt") << "host file below";
        return Snapshot(outside);
    }();
    fs::create_directory_symlink(outside, dest / "linked");

    // Keep the entries' folders, flatten them, or aim into the link: chosen by the input's
    // bytes, so that a saved input runs the same way again.
    Digest chooser;
    chooser.Add(data, size);
    const int mode = static_cast<int>(chooser.h % 3);
    const bool keepPaths = mode != 1;
    ExtractArchive(input.c_str(), ZET_EXTRACT, mode == 2 ? "C:\\dest\\linked" : "C:\\dest", nullptr,
                   keepPaths ? ZET_KEEP_PATHS : ZET_NO_PATHS, kPassword, nullptr, nullptr, nullptr, nullptr);
    if (Snapshot(outside) != outsideBefore) Finding("a file outside the machine changed");
    CheckTree(machineRoot, dest, rootNames, driveNames, GoodEntries(input, keepPaths));
    return 0;
}
