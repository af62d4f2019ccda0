// Web media blocks and the media workers, run in the test process (silent runs: the workers'
// synchronized calls run while the main thread waits).
#include <gtest/gtest.h>

#include "CacheFixture.h"
#include "TestServer.h"
#include "install/NativeEngine.h"
#include "install/WebDownload.h"
#include "install/WebMedia.h"
#include "script/EngineGlobals.h"
#include "script/SavedState.h"
#include "script/WorkerWait.h"
#include "tvxtest/files.h"
#include "vcl/Backend.h"
#include "zet/pack.h"

using namespace tarvex;
using cachetest::CacheTest;
namespace fs = std::filesystem;

namespace {

// Drives whole block acquisitions against a scratch machine and a local HTTP server. SetUp puts
// the engine's process-wide globals into a known state, Acquire fills urls_ and state_ and runs
// the acquisition, and the tests then read the result back from files under cache_ and from the
// requests the server recorded.
class WebMediaTest : public CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        SilentMode = true;
        LightDownloadEnabled = true;
        // The list lives as long as the process, so an entry left by one test would keep a later
        // test from using its own local archive.
        RejectedLocalArchives().Clear();
        // A folder left here would make the next Acquire carry blocks over from it, as
        // CacheMoveCarriesTheBlocks does on purpose.
        LastBlockCacheFolder().clear();
        ResetWebDownloadAbort();
        LoadedScript().BuildMode = 2;
        DefineVar("ALLUSERS", "TRUE", "Test");
        DefineVar("EXEDIR", "C:\\Setup\\", "Test");
        StartupDataFolder = "C:\\Setup\\data\\";
        // The trailing backslash matters: the tests append block names and file names straight to
        // cache_.
        cache_ = ResolveEngineCache(true) + cachetest::kRevision + "\\";
    }
    void TearDown() override {
        SilentMode = false;
        CacheTest::TearDown();
    }
    // A block archive "NAME.7zip" holding NAME\<files>, zip with a password when one is given.
    std::string BlockArchive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                             const std::string& password = "") {
        const fs::path dir = machine_.root().parent_path() / ("pack-" + name);
        // Files left from an earlier pack of the same name would otherwise end up in this archive.
        fs::remove_all(dir);
        for (const auto& [path, content] : files) {
            // The block name becomes the top folder inside the archive, so "x.txt" of DISK3 is
            // stored as DISK3/x.txt and lands in cache_ + "DISK3\x.txt" once extracted.
            const fs::path file = dir / name / path;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << content;
        }
        zet::pack::Options o;
        o.format = "zip";
        o.password = password;
        const fs::path archive = machine_.root().parent_path() / (name + ".7zip");
        std::string error;
        // A failed pack is reported without ending the helper, so the test goes on with whatever
        // bytes the archive path holds.
        EXPECT_TRUE(zet::pack::PackFolder(dir, archive, o, &error)) << error;
        return tvxtest::ReadBytes(archive);
    }
    bool Acquire(const std::string& block, const std::vector<std::string>& urls, const std::string& key = "") {
        // The address list is rebuilt on each call, while state_ is not: apart from archivePath
        // and key, whatever one call leaves in it is what the next call in the same test starts
        // with.
        urls_.Clear();
        for (const auto& u : urls) urls_.Add(u);
        // The block name comes with a trailing backslash, so "DISK1\" gives cache_ + "DISK1.7zip"
        // as the place of the archive.
        state_.archivePath = cache_ + WithoutSlash(block) + ".7zip";
        state_.key = key;
        return AcquireWebMediaBlockOfRun(block, urls_, state_);
    }
    static std::string WithoutSlash(std::string s) {
        // The empty test comes first because back() on an empty string is undefined. At most one
        // backslash is removed.
        if (!s.empty() && s.back() == '\\') s.pop_back();
        return s;
    }
    // The runtime message an acquisition raised; empty when it returned.
    std::string Raised(const std::string& block, const std::vector<std::string>& urls, const std::string& key = "") {
        try {
            // The returned bool is dropped, so an empty result of Raised says only that nothing
            // was thrown, not that the block was acquired.
            Acquire(block, urls, key);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    std::string cache_;
    rtl::THashedStringList urls_;
    // Belongs to one test, since gtest builds a new fixture object for each; two Acquire calls
    // within a test share it.
    TWebBlockState state_;
    http::test::TTestServer server_;
};

TEST(WebBlockKey, ScrambledKeysComeBack) {
    // The cases cover the empty key, a byte above 0x7F, which is negative where char is signed,
    // and a key of 40 equal letters.
    for (const std::string& key : {std::string(""), std::string("secret"), std::string("P@ss w0rd!\xE9"),
                                  std::string(40, 'x')}) {
        const std::string stored = ScrambleBlockKey(key);
        // Each key byte is stored as two characters, so "secret" with 6 bytes becomes 12.
        EXPECT_EQ(stored.size(), key.size() * 2);
        // The stored form keeps to the 32 characters from '0' to 'O', so it stays plain ASCII
        // whatever bytes the key holds.
        for (char c : stored) EXPECT_TRUE(c >= 0x30 && c <= 0x4F) << static_cast<int>(c);
        EXPECT_EQ(DescrambleBlockKey(stored), key);
    }
    // The same letter twice must give two different pairs, which shows that the position in the
    // key takes part in the scrambling.
    EXPECT_NE(ScrambleBlockKey("aa").substr(0, 2), ScrambleBlockKey("aa").substr(2, 2)) << "the counter runs";
    // 'z' is 0x7A, outside the range of stored characters; such input gives an empty key rather
    // than garbage.
    EXPECT_EQ(DescrambleBlockKey("zz"), "");
}

TEST(MediaProgress, ArchivePercentAndLine) {
    // The expected values are the whole percent plus one, held at 100: 500 of 1000 is 50 + 1 = 51,
    // and 1000 of 1000 would be 101. A total of 0 gives 100 instead of a division by zero, and the
    // last case needs 64-bit arithmetic.
    const std::tuple<int64_t, int64_t, int32_t> cases[] = {
        {0, 1000, 1}, {500, 1000, 51}, {999, 1000, 100}, {1000, 1000, 100}, {5, 0, 100}, {int64_t{1} << 40, int64_t{1} << 41, 51}};
    for (const auto& [pos, total, pct] : cases) EXPECT_EQ(ArchivePercent(pos, total), pct) << pos << "/" << total;
    // Only the part after the last slash is shown, not the folders inside the archive.
    EXPECT_EQ(ArchiveProgressLine("DISK1/sub/data1.cab", 42), "data1.cab, 42% complete");
}

TEST_F(WebMediaTest, BlockKeyByNameOrOffline) {
    // The list is flat: a block name, then its scrambled key, then the next name.
    LoadedScript().WebBlockValues.Add("Disk1");
    LoadedScript().WebBlockValues.Add(ScrambleBlockKey("one"));
    LoadedScript().WebBlockValues.Add("OFFLINE");
    LoadedScript().WebBlockValues.Add(ScrambleBlockKey("fallback"));
    // Names match in any letter case, and the key comes back still scrambled, so the caller has to
    // descramble it.
    EXPECT_EQ(DescrambleBlockKey(GetWebBlockKey("DISK1")), "one");
    // An unlisted block gets an empty key; the OFFLINE entry does not stand in for it.
    EXPECT_EQ(GetWebBlockKey("disk2"), "");
    EXPECT_EQ(DescrambleBlockKey(GetWebBlockKey("offline")), "fallback");
}

TEST_F(WebMediaTest, FolderTreesMoveAndCopy) {
    Write("C:\\T\\src\\a.txt", "a");
    Write("C:\\T\\src\\sub\\deep\\b.txt", "b");
    fs::create_directories(machine_.Host("C:\\T\\src\\empty"));
    // With false as the last argument the tree is copied and the source stays; with true, as
    // below, it is moved.
    ASSERT_TRUE(MoveFolderTree("C:\\T\\src", "C:\\T\\copy", false));
    EXPECT_EQ(Read("C:\\T\\copy\\sub\\deep\\b.txt"), "b");
    EXPECT_TRUE(Exists("C:\\T\\src\\a.txt"));
    // An older file at the target is there to show that the move replaces it. The trailing
    // backslashes in the next call show that both spellings of a folder are accepted.
    Write("C:\\T\\moved\\a.txt", "old");
    ASSERT_TRUE(MoveFolderTree("C:\\T\\src\\", "C:\\T\\moved\\", true));
    EXPECT_EQ(Read("C:\\T\\moved\\a.txt"), "a");
    EXPECT_EQ(Read("C:\\T\\moved\\sub\\deep\\b.txt"), "b");
    EXPECT_FALSE(Exists("C:\\T\\src")) << "the source tree goes, empty folders too";
    ASSERT_TRUE(MoveFolderTreeWide("C:\\T\\moved", "C:\\T\\wide", true));
    EXPECT_EQ(Read("C:\\T\\wide\\sub\\deep\\b.txt"), "b");
    EXPECT_FALSE(Exists("C:\\T\\moved"));

    Write("C:\\T\\s.bin", "12345");
    Write("C:\\T\\c\\s.bin", "abcde");
    // Both files are 5 bytes long. Only the sizes decide, so different contents of equal length
    // leave the cached file as it was.
    CopyToCacheIfChanged("C:\\T\\s.bin", "C:\\T\\c\\s.bin");
    EXPECT_EQ(Read("C:\\T\\c\\s.bin"), "abcde") << "equal sizes: nothing copied";
    // The target has no drive letter; nothing is copied and not even its folder is made.
    CopyToCacheIfChanged("C:\\T\\s.bin", "\\T\\d\\s.bin");
    EXPECT_FALSE(Exists("C:\\T\\d"));
    // Here the target is absent, folder included, so the folder is created and the file copied.
    CopyToCacheIfChanged("C:\\T\\s.bin", "C:\\T\\e\\s.bin");
    EXPECT_EQ(Read("C:\\T\\e\\s.bin"), "12345");
}

TEST_F(WebMediaTest, OfflineBlockCopiedFromTheMedia) {
    Write("C:\\Setup\\data\\offline\\a.txt", "a");
    Write("C:\\Setup\\data\\offline\\sub\\b.txt", "b");
    Write("C:\\Setup\\data\\mergemod\\m.msm", "m");
    Write(cache_ + "offline\\a.txt", "kept");  // an earlier, interrupted run moved it already
    Write("C:\\Setup\\setup.exe", "the setup");
    DefineVar("COPYWEBLOCK", "C:\\Keep\\", "Test");
    DefineVar("SFXPATH", "C:\\Setup", "Test");
    DefineVar("SFXFILE", "setup.exe", "Test");
    ASSERT_TRUE(Acquire("OFFLINE\\", {}));
    EXPECT_EQ(Read("C:\\Keep\\setup.exe"), "the setup") << "COPYWEBLOCK keeps a copy of the setup";
    DefineVar("COPYWEBLOCK", "", "Test");
    // The source held "a", so "kept" proves that a file already in the cache wins over the one on
    // the media, unlike MoveFolderTree, which overwrites.
    EXPECT_EQ(Read(cache_ + "offline\\a.txt"), "kept");
    EXPECT_EQ(Read(cache_ + "offline\\sub\\b.txt"), "b");
    // Files from mergemod go into the cache root, not into a folder of their own.
    EXPECT_EQ(Read(cache_ + "m.msm"), "m");
    // The file named after the revision, inside the block's folder, marks the block as complete.
    // RemovalAndCompleteBlocksFetchNothing shows that its presence alone is enough.
    EXPECT_TRUE(Exists(cache_ + "OFFLINE\\" + cachetest::kRevision));
    EXPECT_FALSE(Exists("C:\\Setup\\data\\offline\\sub\\b.txt")) << "moved";
    // After the acquisition the run reads its data from the cache instead of the startup folder.
    EXPECT_EQ(DataFolder, cache_);
    EXPECT_EQ(PayloadFolder(), cache_);
    // Complete: nothing more is done.
    fs::remove_all(machine_.Host(cache_ + "offline\\sub"));
    ASSERT_TRUE(Acquire("OFFLINE\\", {}));
    EXPECT_FALSE(Exists(cache_ + "offline\\sub\\b.txt"));
}

TEST_F(WebMediaTest, OfflineFileOutsideTheCodePageTakesTheShortNameRoad) {
    // The machine's ANSI code page (1252) cannot hold the name of the second file: the copy
    // switches to short paths and the file keeps its long name at its target.
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac.txt";  // two CJK letters, UTF-8
    Write("C:\\Setup\\data\\offline\\a.txt", "a");
    Write("C:\\Setup\\data\\offline\\sub\\b.txt", "b");
    // Written through the host path, because the name is UTF-8 and has no form in code page 1252.
    std::ofstream(machine_.Host("C:\\Setup\\data\\offline\\sub") / wide, std::ios::binary) << "wide";
    Write("C:\\Setup\\data\\offline\\sub\\z.txt", "z");
    Write("C:\\Setup\\data\\mergemod\\m.msm", "m");
    ASSERT_TRUE(Acquire("OFFLINE\\", {}));
    EXPECT_EQ(tvxtest::ReadBytes(machine_.Host(cache_ + "offline\\sub") / wide), "wide");
    for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
             {"offline\\a.txt", "a"}, {"offline\\sub\\b.txt", "b"}, {"offline\\sub\\z.txt", "z"}, {"m.msm", "m"}})
        EXPECT_EQ(Read(cache_ + path), content) << path;
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Setup\\data\\offline\\sub") / wide)) << "moved";
    // Exactly the five files, each once: none also under its short name.
    size_t count = 0;
    // The filter leaves out the revision marker. What remains is a.txt, b.txt, z.txt, the
    // wide-named file and m.msm.
    for (const auto& e : fs::recursive_directory_iterator(machine_.Host(cache_)))
        if (e.is_regular_file() && (e.path().extension() == ".txt" || e.path().extension() == ".msm")) ++count;
    EXPECT_EQ(count, 5u);
}

TEST_F(WebMediaTest, OfflineBlockLooksInTheParentAndKeepsSourcesWhenAsked) {
    // StartupDataFolder is C:\Setup\data\, which has no offline folder here, so the block has to
    // be found one level up.
    Write("C:\\Setup\\offline\\p.txt", "p");
    // Constants is a flat list of name and value. With CACHESOURCES set to true the files are
    // copied and the media keeps its own.
    LoadedScript().Constants.Add("CACHESOURCES");
    LoadedScript().Constants.Add("true");
    ASSERT_TRUE(Acquire("OFFLINE\\", {}));
    EXPECT_EQ(Read(cache_ + "offline\\p.txt"), "p");
    EXPECT_TRUE(Exists("C:\\Setup\\offline\\p.txt"));
}

TEST_F(WebMediaTest, RemovalAndCompleteBlocksFetchNothing) {
    DefineVar("REMOVE", "TRUE", "Test");
    // A removal succeeds at once without making the block's folder. The address offered would show
    // up in Requests if anything tried it.
    EXPECT_TRUE(Acquire("DISK1\\", {server_.Url("/none")}));
    EXPECT_FALSE(Exists(cache_ + "DISK1"));
    DefineVar("REMOVE", "FALSE", "Test");
    // An empty marker will do, since only its existence counts.
    Write(cache_ + "DISK1\\" + cachetest::kRevision, "");
    EXPECT_TRUE(Acquire("DISK1\\", {server_.Url("/none")}));
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebMediaTest, DownloadedBlockExtractedByTheTable) {
    const std::string archive = BlockArchive("DISK1", {{"0000000A/a.txt", "A"}, {"rest/r.txt", "R"}}, "pw");
    server_.SetFile("/b/DISK1.7zip", archive);
    DefineVar("COPYWEBLOCK", "C:\\Keep", "Test");
    // Three lines make one entry: block, path inside the block, target folder under the cache.
    // Here DISK1's 0000000A\a.txt ends up as X\a.txt, while rest\r.txt has no entry and stays
    // under DISK1. The lower-case block name still matches.
    LoadedScript().MediaFileTable.Add("disk1");
    LoadedScript().MediaFileTable.Add("0000000A\\a.txt");
    LoadedScript().MediaFileTable.Add("X");
    // The addresses are tried in order: the first is not served, the second delivers the archive,
    // and the third must not be asked.
    ASSERT_TRUE(Acquire("DISK1\\", {server_.Url("/missing.7zip"), server_.Url("/b/DISK1.7zip"), server_.Url("/never")}, "pw"));
    EXPECT_EQ(Read(cache_ + "X\\a.txt"), "A");
    EXPECT_FALSE(Exists(cache_ + "DISK1\\0000000A\\a.txt"));
    EXPECT_EQ(Read(cache_ + "DISK1\\rest\\r.txt"), "R");
    EXPECT_TRUE(Exists(cache_ + "DISK1\\" + cachetest::kRevision));
    EXPECT_FALSE(Exists(cache_ + "DISK1.7zip")) << "a downloaded archive goes after its extraction";
    for (const auto& r : server_.Requests()) EXPECT_NE(r.target, "/never");
    EXPECT_FALSE(Exists(TemporaryExtractionFolder()));
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print the binary archive.
    EXPECT_TRUE(Read("C:\\Keep\\DISK1.7zip") == archive) << "COPYWEBLOCK keeps a copy of the archive";
}

TEST_F(WebMediaTest, OfflineInOtherLetterCaseIsAnOrdinaryBlock) {
    Write("C:\\Setup\\data\\offline\\a.txt", "a");
    // Only the exact spelling OFFLINE selects the media copy. "Offline" is taken for a block to
    // download and, with no address, fails, leaving the files on the media untouched.
    EXPECT_EQ(Raised("Offline\\", {}), "Unable to download installation data from the web: web media block Offline, "
                                        "no address to download it from");
    EXPECT_FALSE(Exists(cache_ + "offline\\a.txt"));
    EXPECT_TRUE(Exists("C:\\Setup\\data\\offline\\a.txt"));
}

TEST_F(WebMediaTest, TableSendsOneFileToTwoTargets) {
    Write("C:\\Setup\\DISK2.7zip", BlockArchive("DISK2", {{"H/f.txt", "F"}}));
    // Two entries name the same file. The first moves it out of the block's folder, so the second
    // target has to be filled from a copy.
    for (const char* line : {"DISK2", "H\\f.txt", "one", "DISK2", "H\\f.txt", "two"})
        LoadedScript().MediaFileTable.Add(line);
    ASSERT_TRUE(Acquire("DISK2\\", {}));
    EXPECT_EQ(Read(cache_ + "one\\f.txt"), "F");
    EXPECT_EQ(Read(cache_ + "two\\f.txt"), "F");
    EXPECT_TRUE(Exists("C:\\Setup\\DISK2.7zip")) << "a local copy stays";
}

TEST_F(WebMediaTest, TableMoveTakesTheWideRoadForANameOutsideTheCodePage) {
    // The archive holds a file whose name the machine's ANSI code page (1252) cannot hold;
    // the table names it in the script's file-name code page (932). Its move fails on the
    // ANSI road, and from then on every move, the copy back for a second target too, takes
    // the wide road.
    const std::string utf8 = "\xe6\x97\xa5\xe6\x9c\xac.txt";
    // The same two letters as in utf8, encoded in code page 932; the table has to hold the name in
    // this form.
    const std::string sjis = "\x93\xfa\x96\x7b.txt";
    Write("C:\\Setup\\DISK7.7zip", BlockArchive("DISK7", {{"H/" + utf8, "wide"}, {"H/plain.txt", "p"}}));
    LoadedScript().FileNameCodePage = 932;
    // The order is the point: plain.txt goes to A before the wide name is met and to B after it,
    // so the second plain.txt entry is handled once the switch has been made.
    for (const std::string& line : {std::string("DISK7"), std::string("H\\plain.txt"), std::string("A"),
                                    std::string("DISK7"), "H\\" + sjis, std::string("W"),
                                    std::string("DISK7"), std::string("H\\plain.txt"), std::string("B")})
        LoadedScript().MediaFileTable.Add(line);
    ASSERT_TRUE(Acquire("DISK7\\", {}));
    EXPECT_EQ(tvxtest::ReadBytes(machine_.Host(cache_ + "W") / utf8), "wide");
    EXPECT_EQ(Read(cache_ + "A\\plain.txt"), "p");
    EXPECT_EQ(Read(cache_ + "B\\plain.txt"), "p");
    EXPECT_FALSE(fs::exists(machine_.Host(cache_ + "DISK7\\H") / utf8));
}

TEST_F(WebMediaTest, LocalCopyInGpoPathUsedAndKept) {
    DefineVar("GPOPATH", "C:\\Gpo\\", "Test");
    Write("C:\\Gpo\\DISK3.7zip", BlockArchive("DISK3", {{"x.txt", "X"}}, "k"));
    // An address is offered as well, but the local archive comes first and the server is not
    // asked.
    ASSERT_TRUE(Acquire("DISK3\\", {server_.Url("/b/DISK3.7zip")}, "k"));
    EXPECT_EQ(Read(cache_ + "DISK3\\x.txt"), "X");
    EXPECT_TRUE(Exists("C:\\Gpo\\DISK3.7zip"));
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebMediaTest, DamagedArchiveTriedTenTimesThenMessage16) {
    DefineVar("GPOPATH", "C:\\Gpo\\", "Test");
    Write("C:\\Gpo\\DISK4.7zip", "this is no archive at all");
    // In a silent run a local archive that cannot be extracted ends in this message. The address
    // is not used as a fallback, as the empty request list shows.
    const std::string raised = Raised("DISK4\\", {server_.Url("/b/DISK4.7zip")});
    EXPECT_EQ(raised, "Unable to extract installation data downloaded from the web");
    EXPECT_EQ(GetVar("QELT_IsCancelled"), "TRUE");
    EXPECT_FALSE(Exists(cache_ + "DISK4")) << "the empty block folder goes";
    EXPECT_TRUE(Exists("C:\\Gpo\\DISK4.7zip"));
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebMediaTest, ARejectedLocalCopyIsNeverUsedAgainInTheProcess) {
    // Not silent: after ten tries the extraction dialog's OK (Download checked) downloads a
    // fresh copy, and the damaged local copy stays rejected for the process.
    SilentMode = false;
    // The queued click answers the extraction dialog that a run which is not silent brings up.
    vcl::Ui().SetActions(vcl::ParseInputScript("click BitBtn1\n"));
    DefineVar("GPOPATH", "C:\\Gpo\\", "Test");
    Write("C:\\Gpo\\DISK8.7zip", "damaged");
    server_.SetFile("/b/DISK8.7zip", BlockArchive("DISK8", {{"x.txt", "X"}}));
    ASSERT_TRUE(Acquire("DISK8\\", {server_.Url("/b/DISK8.7zip")}));
    EXPECT_EQ(Read(cache_ + "DISK8\\x.txt"), "X");
    // IndexOf gives -1 for an absent entry, so 0 or more means the archive is listed.
    EXPECT_GE(RejectedLocalArchives().IndexOf("C:\\GPO\\DISK8.7ZIP"), 0);
    EXPECT_TRUE(Exists("C:\\Gpo\\DISK8.7zip")) << "the rejected copy is not deleted";
    EXPECT_TRUE(state_.resume) << "the fresh download's resume flag is its own, not the run's";
    // The revision marker goes with the folder; with it still there the second Acquire would take
    // the block as complete and fetch nothing.
    fs::remove_all(machine_.Host(cache_ + "DISK8"));
    // Cleared so that the last check sees only the requests of the second run.
    server_.ClearRequests();
    ASSERT_TRUE(Acquire("DISK8\\", {server_.Url("/b/DISK8.7zip")}));
    EXPECT_EQ(Read(cache_ + "DISK8\\x.txt"), "X");
    EXPECT_FALSE(server_.Requests().empty()) << "downloaded again: the local copy stays rejected";
}

TEST_F(WebMediaTest, SilentDownloadFailureRaisesMessage14) {
    // The message names the block and, for each address, why it failed.
    EXPECT_EQ(Raised("DISK5\\", {server_.Url("/none.7zip")}),
              "Unable to download installation data from the web: web media block DISK5, " +
                  server_.Url("/none.7zip") + ": the server answered 404");
    // With an empty address list a fixed phrase takes the place of the address and its reason.
    EXPECT_EQ(Raised("DISK5\\", {}),
              "Unable to download installation data from the web: web media block DISK5, no address to download it from");
}

TEST_F(WebMediaTest, CacheMoveCarriesTheBlocks) {
    const std::string old = "C:\\OldCache\\";
    Write(old + "DISK6\\f.txt", "f");
    Write(old + "loose.txt", "l");
    // Naming an older cache folder here makes the next Acquire bring its blocks along.
    LastBlockCacheFolder() = old;
    // The block already counts as complete in the new cache and there is no archive or address, so
    // f.txt can only come from the old folder. Loose files in the old root are not blocks and
    // stay.
    Write(cache_ + "DISK6\\" + cachetest::kRevision, "");
    ASSERT_TRUE(Acquire("DISK6\\", {}));
    EXPECT_EQ(Read(cache_ + "DISK6\\f.txt"), "f");
    EXPECT_TRUE(Exists(old + "loose.txt"));
    EXPECT_EQ(LastBlockCacheFolder(), cache_);
}

TEST_F(WebMediaTest, GrabMediaWorkerDirectly) {
    server_.SetFile("/two.bin", "second");
    rtl::TStringList urls;
    for (const auto& u : {server_.Url("/one.bin"), server_.Url("/two.bin"), server_.Url("/three.bin")}) urls.Add(u);
    auto grab = std::make_shared<TGrabMedia>();
    // The worker gets a plain pointer to the list, so the list must live until RunWorkerWait
    // returns.
    grab->Urls = &urls;
    grab->ArchivePath = "C:\\G\\g.bin";
    RunWorkerWait(grab);
    EXPECT_TRUE(grab->Success);
    EXPECT_TRUE(grab->FormCreated);
    // one.bin is not served, so the worker goes on to two.bin and stops at this first success.
    EXPECT_EQ(Read("C:\\G\\g.bin"), "second");
    for (const auto& r : server_.Requests()) EXPECT_NE(r.target, "/three.bin");

    // Without an ArchivePath the worker fails before it creates its form, although the addresses
    // are good.
    auto empty = std::make_shared<TGrabMedia>();
    empty->Urls = &urls;
    RunWorkerWait(empty);
    EXPECT_FALSE(empty->Success);
    EXPECT_FALSE(empty->FormCreated);
    // A cancel (the terminate request) stops the worker before anything is fetched.
    server_.ClearRequests();
    auto cancelled = std::make_shared<TGrabMedia>();
    cancelled->Urls = &urls;
    cancelled->ArchivePath = "C:\\G\\c.bin";
    // Terminate is called before the worker runs, so the request is already pending when it
    // starts.
    cancelled->Terminate();
    RunWorkerWait(cancelled);
    EXPECT_FALSE(cancelled->Success);
    EXPECT_FALSE(Exists("C:\\G\\c.bin"));
    EXPECT_TRUE(server_.Requests().empty());
    // A valid path with no address at all must also end without success.
    rtl::TStringList none;
    auto nothing = std::make_shared<TGrabMedia>();
    nothing->Urls = &none;
    nothing->ArchivePath = "C:\\G\\h.bin";
    RunWorkerWait(nothing);
    EXPECT_FALSE(nothing->Success);
}

TEST_F(WebMediaTest, DirectExtractWorker) {
    Write("C:\\D\\a.7zip", BlockArchive("A", {{"in.txt", "I"}}, "pw"));
    auto worker = std::make_shared<TDirectExtractMedia>();
    worker->ArchivePath = "C:\\D\\a.7zip";
    worker->TargetFolder = "C:\\D\\out\\";
    worker->Password = "pw";
    RunWorkerWait(worker);
    EXPECT_TRUE(worker->Success) << worker->ErrorText;
    // The archive's own top folder A is kept below TargetFolder.
    EXPECT_EQ(Read("C:\\D\\out\\A\\in.txt"), "I");
    auto wrong = std::make_shared<TDirectExtractMedia>();
    // A missing archive does not throw out of RunWorkerWait; it is reported through Success and
    // ErrorText, so callers have to check them.
    wrong->ArchivePath = "C:\\D\\missing.7zip";
    wrong->TargetFolder = "C:\\D\\out2\\";
    RunWorkerWait(wrong);
    EXPECT_FALSE(wrong->Success);
    EXPECT_FALSE(wrong->ErrorText.empty());
}

TEST_F(WebMediaTest, FailedExtractionLeavesNothingBehind) {
    Write("C:\\E\\bad.7zip", BlockArchive("bad", {{"one.txt", "1"}, {"two.txt", "2"}}, "right"));
    auto worker = std::make_shared<TExtractMedia>();
    worker->ArchivePath = "C:\\E\\bad.7zip";
    worker->TargetFolder = cache_;
    // The archive was packed with "right", so its entries cannot be decrypted.
    worker->Password = "wrong";
    RunWorkerWait(worker);
    EXPECT_FALSE(worker->Success);
    // This worker extracts by way of the temporary folder, and after a failure the files of the
    // attempt must not remain there.
    EXPECT_FALSE(Exists(TemporaryExtractionFolder() + "bad\\one.txt"));
    // The worker leaves the archive in place when extraction fails.
    EXPECT_TRUE(Exists("C:\\E\\bad.7zip"));
}

}  // namespace
