// The machine's view of extracted names: an entry meets an existing file or folder whatever
// its case, names are decoded by the archive's own rules (one that cannot be is refused), a header that disagrees with the archive's directory fails, and files keep the
// execute bits their archive gives them. Archives are written byte by byte here, so that
// every field (name bytes, flags, creator system, sizes) is the case's own.
#include "zet/zet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put16(std::string& b, uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// One stored entry of a zip made here. `unix_mode` 0: made on the target system (no Unix mode).
struct ZipEntry {
    std::string name;  // the name's bytes as stored
    std::string data;
    bool utf8_flag = false;
    uint32_t unix_mode = 0;
    int64_t local_size = -1;  // the size the local header declares, when it differs
    int64_t local_crc = -1;   // the CRC the local header declares, when it differs
    std::string local_name = {};  // the name the local header gives, when it differs
};

std::string Zip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const ZipEntry& e : entries) {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc32(e.data), size = static_cast<uint32_t>(e.data.size());
        const uint32_t flags = e.utf8_flag ? 0x800 : 0;
        const bool folder = !e.name.empty() && e.name.back() == '/';
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, 0);  // stored
        Put16(out, 0);
        Put16(out, 0x21);
        Put32(out, e.local_crc >= 0 ? static_cast<uint32_t>(e.local_crc) : crc);
        Put32(out, size);
        Put32(out, e.local_size >= 0 ? static_cast<uint32_t>(e.local_size) : size);
        const std::string& local_name = e.local_name.empty() ? e.name : e.local_name;
        Put16(out, static_cast<uint32_t>(local_name.size()));
        Put16(out, 0);
        out += local_name;
        out += e.data;
        Put32(central, 0x02014b50);
        Put16(central, e.unix_mode ? (3u << 8 | 30u) : 20u);
        Put16(central, 20);
        Put16(central, flags);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<uint32_t>(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.unix_mode ? (e.unix_mode | (folder ? 0040000u : 0100000u)) << 16 : (folder ? 0x10u : 0x20u));
        Put32(central, offset);
        central += e.name;
    }
    const uint32_t at = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, at);
    Put16(out, 0);
    return out;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file and folder below `folder`, relative, '/' separated.
std::set<std::string> Tree(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(it->path().lexically_relative(folder).generic_string() + (it->is_directory() ? "/" : ""));
    return out;
}

int32_t g_answer = ZET_OVERWRITE_YES;
int32_t Answer(const char*, uint32_t, uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t, uint32_t,
               uint32_t) {
    return g_answer;
}

class ZetNames : public machine::test::MachineTest {
protected:
    void SetUp() override {
        out_ = machine_.Host("C:\\App");
        fs::create_directories(out_);
        arc_ = machine_.root().parent_path() / "case.zip";
    }
    // Extracts the archive into C:\ with the overwrite answer given (none: replace); 0 or the error.
    int32_t Extract(const std::string& bytes, const char* into, int32_t answer = -1) {
        std::ofstream(arc_, std::ios::binary | std::ios::trunc) << bytes;
        g_answer = answer;
        const int32_t ok = ExtractArchive(arc_.c_str(), ZET_EXTRACT, into, nullptr, ZET_KEEP_PATHS, "", nullptr,
                                          nullptr, nullptr, answer < 0 ? nullptr : Answer);
        return ok ? 0 : GetLastArchiveError(0);
    }
    fs::path out_, arc_;
};

TEST_F(ZetNames, EntriesMeetTheirCaseInsensitiveNamesakes) {
    const fs::path drive = machine_.root() / "drive_c";
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        int32_t answer;
        std::set<std::string> tree;  // of C:\App afterwards
        std::string settings;        // what Config\Settings.INI holds afterwards
    } cases[] = {
        {"keep the user's file", {{"app/config/settings.ini", "archive"}}, ZET_OVERWRITE_SKIP,
         {"Config/", "Config/Settings.INI"}, "user"},
        {"replace the user's file", {{"app/config/settings.ini", "archive"}}, ZET_OVERWRITE_YES,
         {"Config/", "Config/Settings.INI"}, "archive"},
        {"replace without asking", {{"APP/CONFIG/SETTINGS.INI", "archive"}}, -1,
         {"Config/", "Config/Settings.INI"}, "archive"},
        {"two spellings of one name: the later replaces",
         {{"app/config/Case.txt", "one"}, {"App/Config/case.txt", "two"}}, ZET_OVERWRITE_YES,
         {"Config/", "Config/Settings.INI", "Config/Case.txt"}, "user"},
        {"two spellings of one folder",
         {{"app/DIR/", ""}, {"app/dir/", ""}, {"app/Dir/a.txt", "a"}}, ZET_OVERWRITE_YES,
         {"Config/", "Config/Settings.INI", "DIR/", "DIR/a.txt"}, "user"},
    };
    for (const Case& c : cases) {
        fs::remove_all(out_);
        fs::create_directories(out_ / "Config");
        std::ofstream(out_ / "Config/Settings.INI") << "user";
        EXPECT_EQ(Extract(Zip(c.entries), "C:\\", c.answer), 0) << c.what;
        EXPECT_EQ(Tree(out_), c.tree) << c.what;
        EXPECT_EQ(ReadFile(out_ / "Config/Settings.INI"), c.settings) << c.what;
        // No second tree beside the user's.
        EXPECT_FALSE(fs::exists(drive / "app")) << c.what;
        EXPECT_FALSE(fs::exists(drive / "APP")) << c.what;
    }
    EXPECT_EQ(ReadFile(out_ / "DIR/a.txt"), "a");
    fs::remove_all(out_);
    fs::create_directories(out_);
    ASSERT_EQ(Extract(Zip({{"Case.txt", "one"}, {"case.txt", "two"}}), "C:\\App"), 0);
    EXPECT_EQ(Tree(out_), std::set<std::string>{"Case.txt"});
    EXPECT_EQ(ReadFile(out_ / "Case.txt"), "two");
}

TEST_F(ZetNames, NamesAreDecodedByTheArchivesOwnRules) {
    struct Case {
        const char* what;
        ZipEntry entry;
        int32_t error;
        const char* file;  // on the host, below C:\App, when extracted
    } cases[] = {
        {"code page 437 without the UTF-8 flag", {"caf\x82.txt", "x"}, 0, "caf\xC3\xA9.txt"},
        {"UTF-8 with the flag", {"Caf\xC3\xA9.txt", "x", true}, 0, "Caf\xC3\xA9.txt"},
        {"a folder spelt in the code page", {"Caf\xC3\xA9/n.txt", "x", true}, 0, "Caf\xC3\xA9/n.txt"},
        // Names outside the machine's ANSI code page are kept: the media copies take the wide
        // road for them.
        {"Japanese on a Western machine", {"Caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/a.txt", "x", true}, 0,
         "Caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/a.txt"},
        {"code page 437 box drawing", {"\xC9\xCD.txt", "x"}, 0, "\xE2\x95\x94\xE2\x95\x90.txt"},
        {"bytes that are not UTF-8 under the flag", {"caf\x82.txt", "x", true}, ZET_ERROR_ILLEGAL_PATH, nullptr},
        {"a cut UTF-8 sequence under the flag", {"caf\xC3.txt", "x", true}, ZET_ERROR_ILLEGAL_PATH, nullptr},
    };
    for (const Case& c : cases) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        // A sound entry first: a refused name stops the extraction before anything is written.
        EXPECT_EQ(Extract(Zip({{"first.txt", "1"}, c.entry}), "C:\\App"), c.error) << c.what;
        if (c.file) {
            EXPECT_EQ(ReadFile(out_ / c.file), "x") << c.what;
        } else {
            EXPECT_TRUE(fs::is_empty(out_)) << c.what;
        }
        ZetItem* items = nullptr;
        int32_t count = 0;
        void* h = OpenListArchive(arc_.c_str(), 0, nullptr, 0, 0, 0, "", &items, &count);
        EXPECT_EQ(h != nullptr, c.error == 0) << c.what;
        if (h) CloseListArchive(h);
    }
}

TEST_F(ZetNames, HeaderThatDisagreesWithTheDirectoryFails) {
    const std::vector<ZipEntry> archives[] = {
        {{"data.txt", "abc", false, 0, 10}},   // 3 bytes declared, 10 in the local header
        {{"data.txt", "abcdefghij", false, 0, 3}},
        {{"ok.txt", "fine"}, {"data.txt", "abc", false, 0, -1, 0x12345678}},  // CRCs that disagree
    };
    for (const auto& entries : archives) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        std::ofstream(out_ / "data.txt") << "earlier";
        EXPECT_EQ(Extract(Zip(entries), "C:\\App"), ZET_ERROR_DAMAGED) << entries.back().local_size << " " << entries.back().local_crc;
        EXPECT_EQ(ReadFile(out_ / "data.txt"), "earlier");
        ZetItem* items = nullptr;
        int32_t count = 0;
        EXPECT_EQ(OpenListArchive(arc_.c_str(), 0, nullptr, 0, 0, 0, "", &items, &count), nullptr);
    }
}

// A local header that names another file than the directory does: the archive is damaged,
// and neither name is written.
TEST_F(ZetNames, LocalNameThatDisagreesWithTheDirectoryFails) {
    const std::vector<ZipEntry> archives[] = {
        {{"aaaa.txt", "abc", false, 0, -1, -1, "bbbb.txt"}},
        {{"ok.txt", "fine"}, {"sub/a.txt", "abc", false, 0, -1, -1, "sub/A.txt"}},
        {{"a.txt", "abc", false, 0, -1, -1, "a.txt.longer"}},
    };
    for (const auto& entries : archives) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        EXPECT_EQ(Extract(Zip(entries), "C:\\App"), ZET_ERROR_DAMAGED) << entries.back().local_name;
        EXPECT_TRUE(fs::is_empty(out_)) << entries.back().local_name;
        ZetItem* items = nullptr;
        int32_t count = 0;
        EXPECT_EQ(OpenListArchive(arc_.c_str(), 0, nullptr, 0, 0, 0, "", &items, &count), nullptr);
        EXPECT_EQ(GetLastArchiveError(0), ZET_ERROR_DAMAGED);
    }
    // The same archives with names that agree extract (stub data before the archive too).
    EXPECT_EQ(Extract(Zip({{"aaaa.txt", "abc"}}), "C:\\App"), ZET_ERROR_NONE);
    EXPECT_EQ(ReadFile(out_ / "aaaa.txt"), "abc");
    EXPECT_EQ(Extract(std::string(100, 'S') + Zip({{"stub.txt", "abc"}}), "C:\\App"), ZET_ERROR_NONE);
    EXPECT_EQ(ReadFile(out_ / "stub.txt"), "abc");
}

TEST_F(ZetNames, FilesKeepTheirExecuteBits) {
    struct Case {
        ZipEntry entry;
        mode_t mode;  // permission bits of the file
    } cases[] = {
        {{"tool", "x", false, 0755}, 0755},
        {{"run.sh", "x", false, 0700}, 0744},
        {{"readonly-tool", "x", false, 0555}, 0555},
        {{"data.txt", "x", false, 0644}, 0644},
        {{"setup.exe", "x"}, 0755},
        {{"SETUP.COM", "x"}, 0755},
        {{"go.bat", "x"}, 0755},
        {{"go.Cmd", "x"}, 0755},
        {{"readme.txt", "x"}, 0644},
        {{"exe", "x"}, 0644},
    };
    for (const Case& c : cases) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        ASSERT_EQ(Extract(Zip({c.entry}), "C:\\App"), 0) << c.entry.name;
        struct stat st {};
        ASSERT_EQ(::stat((out_ / c.entry.name).c_str(), &st), 0) << c.entry.name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.entry.name;
    }
}

TEST_F(ZetNames, LinksInTheMachineAreNotFollowedOut) {
    const fs::path host = machine_.root().parent_path() / "host";
    fs::create_directories(host);
    std::ofstream(host / "kept.txt") << "host";
    fs::create_directory_symlink(host, machine_.root() / "drive_c" / "linked");
    fs::create_directories(machine_.root() / "drive_c" / "Real");
    fs::create_directory_symlink("Real", machine_.root() / "drive_c" / "inside");
    const std::string zip = Zip({{"kept.txt", "archive"}, {"new.txt", "new"}});
    struct Case {
        const char* into;
        int32_t error;
    } cases[] = {
        {"C:\\linked", ZET_ERROR_WRITE},
        {"C:\\LINKED", ZET_ERROR_WRITE},
        {"C:\\inside", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Extract(zip, c.into), c.error) << c.into;
    EXPECT_EQ(Tree(host), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(ReadFile(host / "kept.txt"), "host");
    EXPECT_EQ(ReadFile(machine_.root() / "drive_c" / "Real" / "new.txt"), "new");
    // Entries that name the link from above the destination are refused too.
    EXPECT_EQ(Extract(Zip({{"Linked/kept.txt", "archive"}}), "C:\\"), ZET_ERROR_WRITE);
    EXPECT_EQ(ReadFile(host / "kept.txt"), "host");
}

}  // namespace
