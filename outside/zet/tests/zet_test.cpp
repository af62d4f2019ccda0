// The archive library: listing and extraction of archives the tests build with
// libarchive's writer, password handling, refused names and damaged input.
#include "zet/zet.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/testing.h"
#include "DamagedArchives.h"

namespace fs = std::filesystem;

namespace {

// Builds small archives with libarchive's writer, runs the zet library on them and compares the
// items listed, the files on disk and the error codes with what is expected. MakeArchive turns a
// list of Entry values into an archive below root, and the fixture's List and Extract wrap the
// library's open, close and extract calls. Extraction goes to one fixed folder, so tests that
// extract repeatedly empty it or rewrite its files between runs, or a leftover would be taken for
// a result. The password and overwrite callbacks keep their state in globals that a test must set
// before it extracts.
enum class Kind { File, Folder, Symlink, Hardlink };

struct Entry {
    // Not explicit and with defaults, so a braced pair such as {"readme.txt", "hello"} becomes a
    // plain file. A link has to pass empty data and its kind before the target can be given.
    Entry(std::string n, std::string d = {}, Kind k = Kind::File, std::string t = {})
        : name(std::move(n)), data(std::move(d)), kind(k), target(std::move(t)) {}
    std::string name;
    std::string data;
    Kind kind;
    std::string target;  // links only
};

// Writes an archive of the given format ("7zip" or "zip"); a password makes a
// zip with AES-256 entries.
void MakeArchive(const fs::path& path, const std::string& format, const std::vector<Entry>& entries,
                 const std::string& password = {}) {
    // The ASSERT macros leave the function they stand in with a bare return, so this helper must
    // return void.
    archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK);
    if (!password.empty()) {
        // The option is addressed to the zip module by its prefix, so the format has to be chosen
        // before this call.
        ASSERT_EQ(archive_write_set_options(a, "zip:encryption=aes256"), ARCHIVE_OK)
            << archive_error_string(a);
        ASSERT_EQ(archive_write_set_passphrase(a, password.c_str()), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        // One fixed time for each entry lets the listing test compare file_time exactly and not
        // within a tolerance.
        archive_entry_set_mtime(ae, 1600000000, 0);
        switch (e.kind) {
            case Kind::File:
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_perm(ae, 0644);
                // The size belongs to the header, which goes out before the data, and libarchive
                // takes no more data for the entry than is announced here.
                archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
                break;
            case Kind::Folder:
                archive_entry_set_filetype(ae, AE_IFDIR);
                archive_entry_set_perm(ae, 0755);
                break;
            case Kind::Symlink:
                archive_entry_set_filetype(ae, AE_IFLNK);
                archive_entry_set_perm(ae, 0777);
                archive_entry_set_symlink(ae, e.target.c_str());
                break;
            case Kind::Hardlink:
                // libarchive has no file type for a hard link: it is a regular entry whose
                // hardlink target is set.
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_hardlink(ae, e.target.c_str());
                break;
        }
        ASSERT_EQ(archive_write_header(a, ae), ARCHIVE_OK) << archive_error_string(a);
        // Only files with content carry data. For folders and links the data field is ignored, and
        // an empty file is complete with its header.
        if (e.kind == Kind::File && !e.data.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    // Closing writes the directory that both formats keep at the end of the archive; before this
    // the file on disk cannot be read as a whole archive.
    archive_write_close(a);
    archive_write_free(a);
}

// Reads in binary so that no byte is translated. A file that is missing or cannot be opened also
// gives an empty string, so a test for an empty file must check separately that it exists.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes text that looks random but is the same on each run for the same seed, so expected contents
// can be computed again. Only the letters a to g occur, which leaves something to compress.
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the letter is taken from
        // bits 16 and up: a remainder of 0 gives 'a', 6 gives 'g'.
        c = static_cast<char>('a' + (x >> 16) % 7);
    }
    return s;
}

// Every case runs on a fresh machine: the library writes only there. Archives are read from
// host paths below C:\zt, the destination is the machine's C:\zt\out.
class ZetTest : public machine::test::MachineTest {
protected:
    // Creating the inner folder creates C:\zt as well. root is the host's view of that folder, so
    // root / "out" shows what an extraction to C:\zt\out wrote.
    void SetUp() override {
        fs::create_directories(machine_.Host("C:\\zt\\out"));
        root = machine_.Host("C:\\zt");
    }
    // Adds the owner's rights to root and leaves its other permission bits alone. Failures go into
    // ec, so a root that no longer exists does not throw during clean-up.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    // Copies the items into a map by name before the handle is closed. An open that fails also
    // gives an empty map, so callers that expect entries check the size and print the last error.
    // Two entries of one name would leave only the later one.
    std::map<std::string, ZetItem> List(const fs::path& arc, const char* password = "",
                                        ZetPasswordCallback cb = nullptr) {
        ZetItem* items = nullptr;
        int32_t count = -1;
        void* h = OpenListArchive(arc.c_str(), 0, cb, 0, 0, 0, password, &items, &count);
        std::map<std::string, ZetItem> out;
        if (!h) return out;
        for (int32_t i = 0; i < count; ++i) out[items[i].name] = items[i];
        for (auto& [k, v] : out) v.name = nullptr;  // names die with the handle
        // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(CloseListArchive(h), 1);
        return out;
    }

    // Turns the library's success flag into one number: 0 when it worked, otherwise the last error
    // code. With t null the whole archive is extracted, and with no ocb existing files are
    // replaced.
    int32_t Extract(const fs::path& arc, const char* password = "", const TSZW_TARGETFILES* t = nullptr,
                    int32_t path_option = ZET_KEEP_PATHS, ZetPasswordCallback pcb = nullptr,
                    ZetOverwriteCallback ocb = nullptr) {
        int32_t ok = ExtractArchive(arc.c_str(), ZET_EXTRACT, "C:\\zt\\out", t, path_option,
                                    password, pcb, nullptr, nullptr, ocb);
        // The code is fetched straight after the failed call, before another library call can come
        // between.
        return ok ? 0 : GetLastArchiveError(0);
    }

    // Host path of the machine's C:\zt, set in SetUp; archives and expected files are addressed
    // from here.
    fs::path root;
};

// Covers a small file, a folder, a file of 200000 bytes and an empty file. bin/deep has no entry
// of its own, so extraction must create it for empty.txt. Tests refer to kSample[2] and to a count
// of four, so keep the order and number in step with them.
const std::vector<Entry> kSample = {
    {"readme.txt", "hello"},
    {"bin", "", Kind::Folder},
    {"bin/tool.dat", Bytes(200000, 1)},
    {"bin/deep/empty.txt", ""},
};

// The parameter is the format name, handed unchanged to MakeArchive.
class ZetFormatTest : public ZetTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZetFormatTest, ListsAndExtractsEveryEntry) {
    fs::path arc = root / "a.arc";
    MakeArchive(arc, GetParam(), kSample);

    auto items = List(arc);
    ASSERT_EQ(items.size(), 4u) << GetLastArchiveError(0);
    EXPECT_EQ(items["readme.txt"].size, 5u);
    EXPECT_EQ(items["bin/tool.dat"].size, 200000u);
    // This bit is what tells a folder from a file here: it must be set for bin and clear for
    // readme.txt.
    EXPECT_EQ(items["bin"].attributes & 0x10u, 0x10u);
    EXPECT_EQ(items["readme.txt"].attributes & 0x10u, 0u);
    // 2020-09-13 12:26:40 UTC as a FILETIME.
    EXPECT_EQ(items["readme.txt"].file_time, (1600000000ULL + 11644473600ULL) * 10000000ULL);

    ASSERT_EQ(Extract(arc), 0);
    EXPECT_EQ(ReadFile(root / "out/readme.txt"), "hello");
    EXPECT_EQ(ReadFile(root / "out/bin/tool.dat"), kSample[2].data);
    // Existence is checked first because ReadFile would return the same empty string for a missing
    // file.
    EXPECT_TRUE(fs::is_regular_file(root / "out/bin/deep/empty.txt"));
    EXPECT_EQ(fs::file_size(root / "out/bin/deep/empty.txt"), 0u);
}

TEST_P(ZetFormatTest, ExtractsOnlyTargetsAndFlattensWithoutPaths) {
    fs::path arc = root / "a.arc";
    MakeArchive(arc, GetParam(), kSample);
    // A writable array, since the target list holds pointers to non-const char.
    char name[] = "bin\\tool.dat";  // backslashes name the same entry
    char* names[] = {name};
    TSZW_TARGETFILES t{names, 1};
    ASSERT_EQ(Extract(arc, "", &t, ZET_NO_PATHS), 0);
    EXPECT_TRUE(fs::exists(root / "out/tool.dat"));
    EXPECT_FALSE(fs::exists(root / "out/readme.txt"));
    EXPECT_FALSE(fs::exists(root / "out/bin"));

    // A list with no names is not the same as no list: this must extract nothing, while a null
    // pointer extracts everything.
    TSZW_TARGETFILES none{nullptr, 0};
    // The file from the first extraction has to go, or the empty check below would say nothing
    // about the second.
    fs::remove(root / "out/tool.dat");
    ASSERT_EQ(Extract(arc, "", &none), 0);
    EXPECT_TRUE(fs::is_empty(root / "out"));
}

TEST_P(ZetFormatTest, EmptyArchiveListsNoItems) {
    fs::path arc = root / "empty.arc";
    MakeArchive(arc, GetParam(), {});
    ZetItem* items = nullptr;
    // Starts at -1 so that a 0 afterwards must have come from the library. The call is made
    // directly because List cannot tell an empty archive from a failed open.
    int32_t count = -1;
    void* h = OpenListArchive(arc.c_str(), 0, nullptr, 0, 0, 0, "", &items, &count);
    ASSERT_NE(h, nullptr) << GetLastArchiveError(0);
    EXPECT_EQ(count, 0);
    CloseListArchive(h);
    EXPECT_EQ(Extract(arc), 0);
}

TEST_P(ZetFormatTest, FolderEntryOfTheArchiveRootIsKept) {
    // Archives made from "." carry a "./" folder entry ahead of their files.
    fs::path arc = root / "dot.arc";
    // The "./" entry counts as an item, hence three. The single dots drop out of the paths on
    // disk, so "./sub/./b.txt" arrives as out/sub/b.txt, or as out/b.txt without paths.
    MakeArchive(arc, GetParam(), {{"./", "", Kind::Folder}, {"./a.txt", "alpha"}, {"./sub/./b.txt", "b"}});
    EXPECT_EQ(List(arc).size(), 3u) << GetLastArchiveError(0);
    for (int32_t option : {ZET_KEEP_PATHS, ZET_NO_PATHS}) {
        // Emptied for each option, so that a.txt from the first pass cannot satisfy the second.
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        ASSERT_EQ(Extract(arc, "", nullptr, option), 0) << option;
        EXPECT_EQ(ReadFile(root / "out/a.txt"), "alpha");
        EXPECT_EQ(ReadFile(root / (option == ZET_KEEP_PATHS ? "out/sub/b.txt" : "out/b.txt")), "b");
    }
}

// Runs each ZetFormatTest case once per format. The strings must be names that
// archive_write_set_format_by_name accepts.
INSTANTIATE_TEST_SUITE_P(Formats, ZetFormatTest, ::testing::Values("7zip", "zip"));

// Copies the password into the caller's buffer; returning 1 means one was supplied, where
// PasswordOnce returns 0 for none.
int32_t GoodPassword(char* buf) {
    std::strcpy(buf, "s3cret");
    return 1;
}
// Gives the same wrong answer however often it is asked, so extraction ends only if the library
// stops asking.
int32_t WrongPassword(char* buf) {
    std::strcpy(buf, "nope");
    return 1;
}

TEST_F(ZetTest, AesZipNeedsTheRightPassword) {
    fs::path arc = root / "aes.zip";
    MakeArchive(arc, "zip", {{"secret.txt", "the data"}}, "s3cret");
    ASSERT_EQ(List(arc).size(), 1u);  // zip headers are not encrypted

    // The password can come as an argument or from the callback, and both ways must open the
    // entry. None at all, a wrong argument and a wrong answer must end in the same error.
    struct Case {
        const char* password;
        ZetPasswordCallback cb;
        int32_t expected;
    } cases[] = {
        {"s3cret", nullptr, 0},
        {"", GoodPassword, 0},
        {"", nullptr, ZET_ERROR_CANNOT_OPEN},
        {"wrong", nullptr, ZET_ERROR_CANNOT_OPEN},
        {"", WrongPassword, ZET_ERROR_CANNOT_OPEN},  // asked a bounded number of times
    };
    for (const Case& c : cases) {
        // Without this, secret.txt from a case that succeeded would still be there when a later
        // case expects it to be absent.
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        EXPECT_EQ(Extract(arc, c.password, nullptr, ZET_KEEP_PATHS, c.cb), c.expected) << c.password;
        if (c.expected == 0)
            EXPECT_EQ(ReadFile(root / "out/secret.txt"), "the data");
        else
            EXPECT_FALSE(fs::exists(root / "out/secret.txt"));
    }
}

// Counts the calls of PasswordOnce. It outlives a test, so it must be set to 0 before each
// extraction that uses the callback.
int32_t g_onceAnswers = 0;
int32_t PasswordOnce(char* buf) {
    // The first call sees 0 and answers; the second sees 1 and declines.
    if (g_onceAnswers++ > 0) return 0;
    std::strcpy(buf, "s3cret");
    return 1;
}

TEST_F(ZetTest, PasswordGivenOnceServesEveryEntry) {
    // The engine's own callback hands its password over once; every entry needs it.
    fs::path arc = root / "aes2.zip";
    MakeArchive(arc, "zip", {{"one.txt", "first"}, {"two.txt", "second"}, {"sub/three.txt", "third"}}, "s3cret");
    // Three encrypted entries share one answer, so extraction succeeds only if the library keeps
    // the password after the first.
    g_onceAnswers = 0;
    ASSERT_EQ(Extract(arc, "", nullptr, ZET_KEEP_PATHS, PasswordOnce), 0);
    EXPECT_EQ(ReadFile(root / "out/one.txt"), "first");
    EXPECT_EQ(ReadFile(root / "out/two.txt"), "second");
    EXPECT_EQ(ReadFile(root / "out/sub/three.txt"), "third");
}

// Each archive puts a harmless ok.txt ahead of the bad entry. As the destination must stay empty,
// the library has to check the names of the whole archive before it writes the first file.
TEST_F(ZetTest, RefusesIllegalEntriesAndWritesNothingOutside) {
    const std::vector<Entry> bad[] = {
        {{"ok.txt", "x"}, {"../evil.txt", "x"}},
        {{"ok.txt", "x"}, {"sub/../../evil.txt", "x"}},
        {{"ok.txt", "x"}, {"..\\evil.txt", "x"}},
        {{"ok.txt", "x"}, {"/tmp/evil.txt", "x"}},
        {{"ok.txt", "x"}, {"\\evil.txt", "x"}},
        {{"ok.txt", "x"}, {"C:evil.txt", "x"}},
        {{"ok.txt", "x"}, {"c:\\evil.txt", "x"}},
        {{"ok.txt", "x"}, {"link", "", Kind::Symlink, "../evil.txt"}},
        {{"ok.txt", "x"}, {".", "x"}},  // a file in the place of the destination itself
        // Names the target system cannot address: refused before anything is written.
        {{"ok.txt", "x"}, {"a<b.txt", "x"}},
        {{"ok.txt", "x"}, {"a>b.txt", "x"}},
        {{"ok.txt", "x"}, {"what?.txt", "x"}},
        {{"ok.txt", "x"}, {"sub/star*.txt", "x"}},
        {{"ok.txt", "x"}, {"pipe|.txt", "x"}},
        {{"ok.txt", "x"}, {"quote\".txt", "x"}},
        {{"ok.txt", "x"}, {"bell\a.txt", "x"}},
        {{"ok.txt", "x"}, {"tab\tname.txt", "x"}},
        {{"ok.txt", "x"}, {"dot.", "x"}},
        {{"ok.txt", "x"}, {"blank ", "x"}},
        {{"ok.txt", "x"}, {"folder./inner.txt", "x"}},
        {{"ok.txt", "x"}, {"folder /inner.txt", "x"}},
        {{"ok.txt", "x"}, {std::string(256, 'n'), "x"}},
        {{"ok.txt", "x"}, {[] {
                               std::string deep;
                               // Each part has 200 characters, shorter than the 256 of the case
                               // above, so it is the total that is too long: 12 times 201 plus 5
                               // makes 2417.
                               for (int i = 0; i < 12; ++i) deep += std::string(200, 'd') + "/";
                               return deep + "x.txt";
                           }(),
                           "x"}},
    };
    int n = 0;
    for (const auto& entries : bad) {
        for (const char* format : {"zip", "7zip"}) {
            // The running number gives each case and format its own archive file.
            fs::path arc = root / ("bad" + std::to_string(n++) + ".arc");
            MakeArchive(arc, format, entries);
            ZetItem* items = nullptr;
            int32_t count = 0;
            EXPECT_EQ(OpenListArchive(arc.c_str(), 0, nullptr, 0, 0, 0, "", &items, &count), nullptr)
                << entries[1].name << " " << format;
            EXPECT_EQ(GetLastArchiveError(0), ZET_ERROR_ILLEGAL_PATH) << entries[1].name;
            EXPECT_EQ(Extract(arc), ZET_ERROR_ILLEGAL_PATH) << entries[1].name << " " << format;
            // This is where "../evil.txt" would land when resolved from the out folder.
            EXPECT_FALSE(fs::exists(root / "evil.txt"));
            EXPECT_TRUE(fs::is_empty(root / "out")) << entries[1].name << " " << format;
        }
    }
}

TEST_F(ZetTest, DoesNotFollowLinksAlreadyInTheDestination) {
    fs::create_directories(root / "elsewhere");
    // out/sub leads outside the destination. The entry name itself is legal, so the refusal comes
    // only while writing, as ZET_ERROR_WRITE and not as an illegal path.
    fs::create_directory_symlink(root / "elsewhere", root / "out/sub");
    fs::path arc = root / "a.zip";
    MakeArchive(arc, "zip", {{"sub/file.txt", "x"}});
    EXPECT_EQ(Extract(arc), ZET_ERROR_WRITE);
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST_F(ZetTest, MissingDamagedAndForeignArchivesFailCleanly) {
    EXPECT_EQ(Extract(root / "missing.7z"), ZET_ERROR_NOT_FOUND);
    EXPECT_TRUE(List(root / "missing.7z").empty());
    EXPECT_EQ(GetLastArchiveError(0), ZET_ERROR_NOT_FOUND);

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // Extract opens it.
    std::ofstream(root / "text.7z") << "this is not an archive at all";
    EXPECT_EQ(Extract(root / "text.7z"), ZET_ERROR_CANNOT_OPEN);

    for (const char* format : {"7zip", "zip"}) {
        fs::path arc = root / "full.arc";
        MakeArchive(arc, format, kSample);
        std::string bytes = ReadFile(arc);
        // Cut short at several points, and with bytes of the data changed. A zip
        // cut inside its trailing directory may still extract whole; all else fails.
        struct Damage {
            std::string bytes;
            bool must_fail;
        };
        std::vector<Damage> damaged;
        // The 10 is spelled as size_t because the elements of a braced list in a for loop must
        // share one type.
        for (size_t cut : {size_t{10}, bytes.size() / 3, bytes.size() / 2})
            damaged.push_back({bytes.substr(0, cut), true});
        damaged.push_back({bytes.substr(0, bytes.size() - 20), false});
        std::string flipped = bytes;
        // Inverting all bits guarantees that each byte touched, from 200 to 259, differs from
        // before.
        for (size_t i = 200; i < 260 && i < flipped.size(); ++i) flipped[i] = static_cast<char>(~flipped[i]);
        damaged.push_back({flipped, true});
        for (size_t i = 0; i < damaged.size(); ++i) {
            fs::path d = root / "damaged.arc";
            std::ofstream(d, std::ios::binary | std::ios::trunc) << damaged[i].bytes;
            int32_t err = Extract(d);
            // Either error is accepted, since it depends on the format and the place of the damage
            // which one is found first. Success passes only where must_fail is false.
            EXPECT_TRUE(err == ZET_ERROR_CANNOT_OPEN || err == ZET_ERROR_DAMAGED ||
                        (err == 0 && !damaged[i].must_fail))
                << format << " case " << i << " error " << err;
            // Where a damaged archive is reported as extracted, the large file must still be
            // complete.
            if (err == 0) {
                EXPECT_EQ(ReadFile(root / "out/bin/tool.dat"), kSample[2].data);
            }
            List(d);  // must not crash, whatever it answers
        }
    }
}

// Leaves the existing file alone whatever the arguments say.
int32_t KeepExisting(const char*, uint32_t, uint32_t, uint32_t, uint32_t, const char*, uint32_t,
                     uint32_t, uint32_t, uint32_t) {
    return ZET_OVERWRITE_SKIP;
}

// The callback has no argument for a caller's own data, so the answer goes in through this global
// and the number of calls comes out through the next.
int32_t g_overwriteAnswer = 0;
int32_t g_overwriteAsked = 0;
int32_t AnswerOverwrite(const char*, uint32_t, uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t,
                        uint32_t, uint32_t) {
    ++g_overwriteAsked;
    return g_overwriteAnswer;
}

TEST_F(ZetTest, OverwriteCallbackDecidesAboutExistingFiles) {
    fs::path arc = root / "a.7z";
    MakeArchive(arc, "7zip", {{"f.txt", "new"}});
    // The old file must be in place before extraction, as the callback is about files that already
    // exist.
    std::ofstream(root / "out/f.txt") << "old";
    ASSERT_EQ(Extract(arc, "", nullptr, ZET_KEEP_PATHS, nullptr, KeepExisting), 0);
    EXPECT_EQ(ReadFile(root / "out/f.txt"), "old");
    ASSERT_EQ(Extract(arc), 0);  // no callback: replaced
    EXPECT_EQ(ReadFile(root / "out/f.txt"), "new");
}

// Runs two colliding files through each answer. The number of questions separates the answers for
// one file from those for all: SKIP and YES are asked twice, SKIP_ALL and ALL once, and CANCEL
// ends at the first question with both files unchanged.
TEST_F(ZetTest, EveryOverwriteAnswerHasItsEffect) {
    fs::path arc = root / "two.zip";
    MakeArchive(arc, "zip", {{"a.txt", "new a"}, {"b.txt", "new b"}});
    struct Case {
        int32_t answer;
        int32_t error;
        const char* a;
        const char* b;
        int32_t asked;
    } cases[] = {
        {ZET_OVERWRITE_SKIP, 0, "old a", "old b", 2},
        {ZET_OVERWRITE_SKIP_ALL, 0, "old a", "old b", 1},
        {ZET_OVERWRITE_YES, 0, "new a", "new b", 2},
        {ZET_OVERWRITE_ALL, 0, "new a", "new b", 1},
        {ZET_OVERWRITE_CANCEL, ZET_ERROR_CANCELLED, "old a", "old b", 1},
        {77, 0, "old a", "old b", 2},  // an answer the library does not know keeps the file
    };
    for (const Case& c : cases) {
        // Both files are written anew and the counter cleared for each case, because an earlier
        // YES or ALL leaves the new contents behind.
        std::ofstream(root / "out/a.txt", std::ios::trunc) << "old a";
        std::ofstream(root / "out/b.txt", std::ios::trunc) << "old b";
        g_overwriteAnswer = c.answer;
        g_overwriteAsked = 0;
        EXPECT_EQ(Extract(arc, "", nullptr, ZET_KEEP_PATHS, nullptr, AnswerOverwrite), c.error) << c.answer;
        EXPECT_EQ(ReadFile(root / "out/a.txt"), c.a) << c.answer;
        EXPECT_EQ(ReadFile(root / "out/b.txt"), c.b) << c.answer;
        EXPECT_EQ(g_overwriteAsked, c.asked) << c.answer;
    }
}

TEST_F(ZetTest, DataThatFailsItsCheckOrSizeFailsAndLeavesNoFile) {
    for (const zet::test::DamagedArchive& c : zet::test::DamagedArchives(root)) {
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        const fs::path arc = root / "damaged.arc";
        std::ofstream(arc, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(Extract(arc, c.password.c_str()), ZET_ERROR_DAMAGED) << c.what;
        EXPECT_TRUE(fs::is_empty(root / "out")) << c.what;

        // A file of that name already there stays as it was.
        std::ofstream(root / "out/data.txt") << "earlier";
        // No overwrite callback is given, so a sound archive would replace the file. That
        // "earlier" survives shows the old file is not given up before the new data has passed its
        // checks.
        EXPECT_EQ(Extract(arc, c.password.c_str()), ZET_ERROR_DAMAGED) << c.what;
        EXPECT_EQ(ReadFile(root / "out/data.txt"), "earlier") << c.what;
        size_t files = 0;
        // Adds 1 for each regular file. A total of one means that no partial or temporary file was
        // left beside data.txt.
        for (const auto& e : fs::directory_iterator(root / "out")) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << c.what;
    }

    // The sound archives they were made from extract whole.
    fs::create_directories(root / "src");
    std::ofstream(root / "src/data.txt", std::ios::binary) << zet::test::SoundText();
    for (const char* format : {"7zip", "zip"}) {
        const fs::path arc = root / "good.arc";
        std::ofstream(arc, std::ios::binary | std::ios::trunc) << zet::test::PackedBytes(root / "src", format, "");
        ASSERT_EQ(Extract(arc), 0) << format;
        // Compared inside EXPECT_TRUE so that a failure does not print both texts in full.
        EXPECT_TRUE(ReadFile(root / "out/data.txt") == zet::test::SoundText()) << format;
    }
}

// A setup's support folder: one at the small-folder size is packed at the lowest level, one a
// byte larger at the default level; both extract to their bytes.
TEST_F(ZetTest, PackedFoldersEitherSideOfTheSmallSizeExtractWhole) {
    // The two sizes lie on either side of the limit, which counts the folder's total bytes.
    for (const uintmax_t size : {zet::pack::kSmallFolderBytes, zet::pack::kSmallFolderBytes + 1}) {
        const fs::path src = root / ("src" + std::to_string(size));
        fs::create_directories(src / "sub");
        // readme.txt takes the other 5 bytes with "hello", so the folder holds exactly size bytes.
        std::string data(size - 5, ' ');
        // A computed pattern of letters that is the same on each run and still compresses: index 0
        // gives 'a', 2 gives 'e', and 64 gives 4097 % 26 = 15, which is 'p'.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * i + i / 64) % 26);
        std::ofstream(src / "readme.txt", std::ios::binary) << "hello";
        std::ofstream(src / "sub" / "data.bin", std::ios::binary) << data;
        const fs::path arc = root / ("support" + std::to_string(size) + ".res");
        std::string error;
        ASSERT_TRUE(zet::pack::PackFolder(src, arc, {}, &error)) << error;
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        ASSERT_EQ(Extract(arc), 0) << size;
        EXPECT_EQ(ReadFile(root / "out/readme.txt"), "hello") << size;
        EXPECT_TRUE(ReadFile(root / "out/sub/data.bin") == data) << size;
        // Less than half the size shows that the data was really compressed at both levels and not
        // just stored.
        EXPECT_LT(fs::file_size(arc), data.size() / 2) << size;
    }
}

TEST_F(ZetTest, DestinationsLieOnTheMachine) {
    fs::path arc = root / "a.zip";
    MakeArchive(arc, "zip", {{"f.txt", "data"}});
    // The destinations "\Rooted" and "rel" are resolved against the current drive and folder, so
    // these must be known before the cases run.
    ASSERT_TRUE(machine::SetCurrentDirectoryUtf8("C:\\zt"));
    // Lies beside the machine's root folder on the host, so it belongs to no path of the machine.
    const fs::path hostTarget = machine_.root().parent_path() / "host-target";
    fs::create_directories(hostTarget);
    fs::create_directories(root / "rel");
    fs::create_directories(machine_.Host("C:\\Rooted"));
    struct Case {
        std::string destination;
        int32_t error;
        fs::path file;
    } cases[] = {
        {"\\Rooted", 0, machine_.Host("C:\\Rooted\\f.txt")},  // the current drive
        {"rel", 0, root / "rel/f.txt"},                               // below the current folder
        {hostTarget.string(), ZET_ERROR_WRITE, hostTarget / "f.txt"},  // a host folder is none of the machine's
    };
    for (const Case& c : cases) {
        // Called directly because the fixture's Extract has a fixed destination.
        int32_t ok = ExtractArchive(arc.c_str(), ZET_EXTRACT, c.destination.c_str(), nullptr, ZET_KEEP_PATHS, "",
                                    nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(ok ? 0 : GetLastArchiveError(0), c.error) << c.destination;
        // The file must exist exactly when no error is expected.
        EXPECT_EQ(fs::exists(c.file), c.error == 0) << c.destination;
    }
    EXPECT_TRUE(fs::is_empty(hostTarget));
    // Undoes the change of current folder made for the relative destinations.
    machine::SetCurrentDirectoryUtf8("C:\\");
}

}  // namespace
