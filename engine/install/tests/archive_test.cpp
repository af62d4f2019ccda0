// The archive wrapper: lists and error texts, extraction of whole archives, the
// default callbacks and the date-time form of file times.
#include "install/Archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/testing.h"
#include "win32/library.h"
#include "zet/pack.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

// Each case on a fresh machine: archives are read from host paths below C:\at, and the
// destination is the machine's C:\at\out.
class ArchiveTest : public machine::test::MachineTest {
protected:
    // The two files differ in length (5 and 6 bytes) and one lies a folder down, so the tests can
    // tell them apart by size and see whether folders are kept. Each stream is a temporary that
    // closes at the end of its statement, so the bytes are on disk before Pack runs.
    void SetUp() override {
        root = machine_.Host("C:\\at");
        fs::create_directories(root / "src/docs");
        fs::create_directories(root / "out");
        std::ofstream(root / "src/a.txt") << "alpha";
        std::ofstream(root / "src/docs/b.txt") << "bravo!";
    }

    // The archive is written beside src, not in it, so it never packs itself. EXPECT is used
    // because gtest's ASSERT macros need a void function; after a failure the path is still
    // returned and the caller goes on.
    fs::path Pack(const std::string& format, const std::string& password = {}) {
        fs::path arc = root / ("pack." + format);
        zet::pack::Options o;
        o.format = format;
        o.password = password;
        std::string error;
        EXPECT_TRUE(zet::pack::PackFolder(root / "src", arc, o, &error)) << error;
        return arc;
    }

    // A file that cannot be opened reads as empty text, so comparing with non-empty text also
    // proves that the file exists.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root;
    // Names the same folder as root / "out", but as the machine sees it: extraction gets this
    // path, while the checks look through the host path.
    const std::string kOut = "C:\\at\\out";
};

TEST_F(ArchiveTest, ListsEveryItemIntoTheGivenLists) {
    fs::path arc = Pack("7zip");
    rtl::TStringList names, sizes, packed, times, attrs;
    // The stale line and the stale error text must both be gone after the call: a list that was
    // only appended to would count 4 below.
    names.Add("stale line");
    std::string error = "stale";
    ASSERT_TRUE(ListArchiveFiles(arc.string(), "", error, nullptr, &names, &sizes, &packed, &times, &attrs));
    EXPECT_EQ(error, "");
    ASSERT_EQ(names.Count(), 3);
    // The lists run parallel, so an index found in names picks the same item in the others. The
    // order of the items is not assumed.
    int32_t a = names.IndexOf("a.txt"), docs = names.IndexOf("docs"), b = names.IndexOf("docs/b.txt");
    ASSERT_TRUE(a >= 0 && docs >= 0 && b >= 0);
    EXPECT_EQ(sizes[a], "5");
    EXPECT_EQ(sizes[b], "6");
    // Attributes arrive as decimal text of the Win32 flags: 16 is FILE_ATTRIBUTE_DIRECTORY, 32 is
    // FILE_ATTRIBUTE_ARCHIVE.
    EXPECT_EQ(attrs[docs], "16");
    EXPECT_EQ(attrs[a], "32");
    // Packed sizes depend on the compressor and times on when the test ran, so only their number
    // and the date's slash are checked.
    EXPECT_EQ(packed.Count(), 3);
    EXPECT_EQ(times.Count(), 3);
    EXPECT_NE(times[a].find('/'), std::string::npos);
}

TEST_F(ArchiveTest, OpeningFailuresGiveTheirTexts) {
    std::string error;
    rtl::TStringList names;
    EXPECT_FALSE(ListArchiveFiles((root / "missing.7z").string(), "", error, nullptr, &names));
    EXPECT_EQ(error, "The archive file was not found");
    EXPECT_FALSE(ExtractArchiveFiles((root / "missing.7z").string(), "", kOut, true,
                                     true, error));
    EXPECT_EQ(error, "The archive file was not found");

    std::ofstream(root / "junk.7z") << "no archive here";
    EXPECT_FALSE(ListArchiveFiles((root / "junk.7z").string(), "", error));
    EXPECT_EQ(error, "The archive cannot be opened: unsupported archive or incorrect password");

    // An entry that climbs out of the destination.
    fs::path bad = root / "bad.zip";
    // Built directly with libarchive, since PackFolder takes its entries from a real folder, where
    // no item can be named with a leading "..".
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, bad.c_str());
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "../escape.txt");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, 1);
    archive_write_header(a, e);
    archive_write_data(a, "x", 1);
    archive_entry_free(e);
    // Closing writes the zip's central directory, which has to be on disk before the extraction
    // below opens the file.
    archive_write_close(a);
    archive_write_free(a);
    EXPECT_FALSE(ExtractArchiveFiles(bad.string(), "", kOut, true, true, error));
    EXPECT_EQ(error, "Illegal path used in a wildcard expression");
    // From C:\at\out the entry would resolve to C:\at\escape.txt, which is this host path.
    EXPECT_FALSE(fs::exists(root / "escape.txt"));

    // An opening code gets a sentence here, while ArchiveErrorText turns 5 into the bare "#5", the
    // form the extraction tests expect for 1003 and 1005.
    EXPECT_EQ(ArchiveOpenErrorText(1004), "General failure opening archive");
    EXPECT_EQ(ArchiveErrorText(5), "#5");
}

TEST_F(ArchiveTest, ExtractsWholeArchiveWithAndWithoutFolders) {
    for (const char* format : {"7zip", "zip"}) {
        fs::path arc = Pack(format);
        // Emptied for each format, so files left by the 7zip round cannot satisfy the zip round.
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        std::string error;
        ASSERT_TRUE(ExtractArchiveFiles(arc.string(), "", kOut, true, true, error)) << error;
        EXPECT_EQ(Read(root / "out/a.txt"), "alpha");
        EXPECT_EQ(Read(root / "out/docs/b.txt"), "bravo!");

        // Emptied again, or the docs folder from the first extraction would fail the last check.
        // Without folders, docs/b.txt lands directly in out as b.txt.
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        ASSERT_TRUE(ExtractArchiveFiles(arc.string(), "", kOut, false, true, error));
        EXPECT_EQ(Read(root / "out/b.txt"), "bravo!");
        EXPECT_FALSE(fs::exists(root / "out/docs"));
    }
}

TEST_F(ArchiveTest, PasswordProtectedZip) {
    fs::path arc = Pack("zip", "pa55");
    std::string error;
    // A wrong password on a zip shows up as a numbered extraction error, not as the text for an
    // archive that cannot be opened.
    EXPECT_FALSE(ExtractArchiveFiles(arc.string(), "wrong", kOut, true, true, error));
    EXPECT_EQ(error, "#1003");
    ASSERT_TRUE(ExtractArchiveFiles(arc.string(), "pa55", kOut, true, true, error)) << error;
    EXPECT_EQ(Read(root / "out/docs/b.txt"), "bravo!");
}

TEST_F(ArchiveTest, EmptyFileListStillCallsTheLibrary) {
    fs::path arc = Pack("7zip");
    rtl::TStringList none;
    std::string error;
    // An empty list is not the same as no list: it selects nothing and still succeeds, while the
    // calls that leave the argument out extract everything.
    EXPECT_TRUE(ExtractArchiveFiles(arc.string(), "", kOut, true, true, error, &none));
    EXPECT_TRUE(fs::is_empty(root / "out"));
    // The library still checks what it is given: a missing destination fails.
    EXPECT_FALSE(ExtractArchiveFiles(arc.string(), "", "C:\\at\\nowhere", true, true, error, &none));
    EXPECT_EQ(error, "#1005");
}

TEST(ArchiveLibrary, LoadsByNameWithItsFourExports) {
    HMODULE lib = LoadLibraryA("zet.lib");
    ASSERT_NE(lib, nullptr);
    for (const char* name : {"OpenListArchive", "ExtractArchive", "GetLastArchiveError", "CloseListArchive"})
        EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(lib, "ToHostPath"), nullptr);  // nothing else is exported
    FreeLibrary(lib);
}

TEST(ArchiveCallbacks, DefaultsAnswerAsDocumented) {
    char buffer[ZET_PASSWORD_BUFFER_SIZE];
    SetArchivePassword("secret");
    EXPECT_EQ(ArchivePasswordCallback(buffer), 1);
    EXPECT_STREQ(buffer, "secret");
    EXPECT_EQ(ArchivePasswordCallback(buffer), 0);  // handed over once only

    // A password longer than the library's buffer is cut, never overrun.
    SetArchivePassword(std::string(1000, 'p'));
    // Cleared so the length measured below cannot come from the "secret" of the earlier call. The
    // expected length is one less than the buffer, which leaves room for the closing zero.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(ArchivePasswordCallback(buffer), 1);
    EXPECT_EQ(std::strlen(buffer), ZET_PASSWORD_BUFFER_SIZE - 1);

    EXPECT_EQ(ArchiveAcceptCallback(0, 0), 1);
    EXPECT_EQ(ArchiveProgressCallback("x", 1, 2, 3, 4), 1);
    // The flag is shared state read by the callback at each call, so the same arguments give 4
    // while it is on and 1 once it is off.
    SetArchiveOverwriteAll(true);
    EXPECT_EQ(ArchiveOverwriteCallback("a", 0, 0, 0, 0, "b", 0, 0, 0, 0), 4);
    SetArchiveOverwriteAll(false);
    EXPECT_EQ(ArchiveOverwriteCallback("a", 0, 0, 0, 0, "b", 0, 0, 0, 0), 1);
}

TEST_F(ArchiveTest, OverwriteFlagDecidesAboutExistingFiles) {
    // The engine's own overwrite callback: off keeps a file already there, on replaces it.
    fs::path arc = Pack("7zip");
    for (bool overwriteAll : {false, true}) {
        // Both rounds start alike: a.txt holds foreign text and b.txt is absent. The removal
        // matters in the second round, where b.txt is left over from the first; removing a file
        // that is not there is no error.
        fs::create_directories(root / "out/docs");
        std::ofstream(root / "out/a.txt", std::ios::trunc) << "user's own";
        fs::remove(root / "out/docs/b.txt");
        std::string error;
        ASSERT_TRUE(ExtractArchiveFiles(arc.string(), "", kOut, true, overwriteAll, error)) << error;
        EXPECT_EQ(Read(root / "out/a.txt"), overwriteAll ? "alpha" : "user's own") << overwriteAll;
        EXPECT_EQ(Read(root / "out/docs/b.txt"), "bravo!") << overwriteAll;  // new files always come
    }
}

TEST(ArchiveDates, FileTimesBecomeEvenSecondDateTimes) {
    // Pins the zone so the expected clock time holds wherever the test runs; tzset makes the C
    // library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2020-09-13 12:26:41 UTC: the odd second is dropped.
    uint64_t ft = (1600000001ULL + 11644473600ULL) * 10000000ULL;
    // File times count 100-nanosecond steps from 1601, and 11644473600 is the seconds from there
    // to 1970. 1600000001 seconds are 18518 days and 44801 seconds, or 12:26:41; day 0 of the
    // result lies 25569 days before 1970, which gives 44087.
    double dt = FileTimeToDateTime(ft);
    EXPECT_NEAR(dt, 44087.0 + (12 * 3600 + 26 * 60 + 40) / 86400.0, 1e-9);
    EXPECT_EQ(DateTimeToText(dt), "9/13/2020 12:26:40 PM");
    // A whole number is midnight, and its text leaves the time out.
    EXPECT_EQ(DateTimeToText(44087.0), "9/13/2020");
    EXPECT_EQ(FileTimeToDateTime(0), 0.0);  // before what a DOS date holds
}

}  // namespace
