#include "zet/pack.h"
#include "../src/utf8_thread.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace zet::pack {
namespace fs = std::filesystem;
namespace {

struct WriterCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryCloser {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

bool Failed(archive* a, std::string* error) {
    if (error) *error = archive_error_string(a) ? archive_error_string(a) : "archive write failed";
    return false;
}

}  // namespace

bool PackFolder(const fs::path& folder, const fs::path& archivePath, const Options& options,
                std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (error) *error = "not a folder: " + folder.string();
        return false;
    }
    std::vector<fs::path> paths;
    uintmax_t total = 0;  // the files' bytes
    // A link to a file is packed as the file it leads to; anything else that is not a file or a
    // folder is refused by name, so that nothing is left out without a word.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        std::error_code kind_ec;
        if (it->is_symlink(kind_ec)) {
            it.disable_recursion_pending();
            if (!fs::is_regular_file(fs::status(it->path(), kind_ec))) {
                if (error) *error = "a link that leads to no file: " + name;
                return false;
            }
            paths.push_back(it->path());
            if (const uintmax_t size = fs::file_size(it->path(), kind_ec); !kind_ec) total += size;
            continue;
        }
        const fs::file_type type = it->status(kind_ec).type();
        if (type == fs::file_type::directory || type == fs::file_type::regular) {
            paths.push_back(it->path());
            if (type == fs::file_type::regular)
                if (const uintmax_t size = it->file_size(kind_ec); !kind_ec) total += size;
            continue;
        }
        if (error) *error = "neither a file nor a folder: " + name;
        return false;
    }
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    std::sort(paths.begin(), paths.end());

    const Utf8Thread utf8;
    std::unique_ptr<archive, WriterCloser> a(archive_write_new());
    if (archive_write_set_format_by_name(a.get(), options.format.c_str()) != ARCHIVE_OK)
        return Failed(a.get(), error);
    if (!options.compression.empty() &&
        archive_write_set_options(a.get(), options.compression.c_str()) != ARCHIVE_OK)
        return Failed(a.get(), error);
    // A small folder is packed at the default method's lowest level: the default level sets up
    // some 90 MB of match-finder tables, which so little data gains nothing from (the archive
    // comes out the same or a few bytes larger) and which took most of the time of building a
    // setup with a small support folder.
    if (options.format == "7zip" && options.compression.empty() && total <= kSmallFolderBytes &&
        archive_write_set_options(a.get(), "7zip:compression-level=1") != ARCHIVE_OK)
        return Failed(a.get(), error);
    // Names are written as UTF-8 and a zip says so (its UTF-8 flag): a name without the flag is
    // read in the format's own code page.
    if (options.format == "zip" && archive_write_set_options(a.get(), "zip:hdrcharset=UTF-8") != ARCHIVE_OK)
        return Failed(a.get(), error);
    if (!options.password.empty()) {
        if (archive_write_set_options(a.get(), "zip:encryption=aes256") != ARCHIVE_OK ||
            archive_write_set_passphrase(a.get(), options.password.c_str()) != ARCHIVE_OK)
            return Failed(a.get(), error);
    }
    if (archive_write_open_filename(a.get(), archivePath.c_str()) != ARCHIVE_OK)
        return Failed(a.get(), error);

    std::vector<char> buffer(1 << 20);
    for (const fs::path& p : paths) {
        std::unique_ptr<archive_entry, EntryCloser> e(archive_entry_new());
        std::string name = p.lexically_relative(folder).generic_string();
        archive_entry_set_pathname_utf8(e.get(), name.c_str());
        auto time = fs::last_write_time(p, ec);
        auto sys = std::chrono::file_clock::to_sys(time);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
        archive_entry_set_mtime(e.get(), ns / 1000000000, ns % 1000000000);
        bool isDir = fs::is_directory(p, ec);
        archive_entry_set_filetype(e.get(), isDir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e.get(), isDir ? 0755 : 0644);
        uintmax_t size = isDir ? 0 : fs::file_size(p, ec);
        if (!isDir) archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return Failed(a.get(), error);
        if (isDir) continue;
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            if (error) *error = "cannot read: " + p.lexically_relative(folder).generic_string();
            return false;
        }
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            std::streamsize n = in.gcount();
            if (n <= 0) break;
            if (archive_write_data(a.get(), buffer.data(), static_cast<size_t>(n)) < 0)
                return Failed(a.get(), error);
        }
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) return Failed(a.get(), error);
    return true;
}

}  // namespace zet::pack
