// Built-mode-2 setups that fetch their web media blocks from the test server, run as their own
// processes on fresh machines: both download roads, resume across runs, faults of the server,
// HTTPS, a proxy entered in the retry dialog, local copies and damaged archives.
#include <gtest/gtest.h>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "DamagedArchives.h"
#include "SetupState.h"
#include "TestServer.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "msi/testing.h"
#include "win32/registry.h"
#include "win32/urlmon.h"
#include "zet/pack.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Server options with the changes `set` makes to the defaults.
template <class Set>
http::test::TServerOptions ServerOptions(Set set) {
    http::test::TServerOptions o;
    set(o);
    return o;
}

constexpr const char* kRevision = "{7A1C0C4E-0000-4000-8000-0000000000B2}";
constexpr const char* kInternetSettings = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void SetReceiveTimeout(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    RegSetValueExA(key, "ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

DWORD ReceiveTimeout() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key) != 0) return 0;
    DWORD value = 0, size = sizeof value, type = 0;
    RegQueryValueExA(key, "ReceiveTimeout", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    return value;
}

std::string Statement(const std::string& command, const std::vector<std::string>& params,
                      const std::string& mediaFolder = "") {
    std::string text = "[Statement]\nCommand = " + command + "\n";
    if (!mediaFolder.empty()) text += "MediaFolder = " + mediaFolder + "\n";
    for (const auto& p : params) text += "Param = " + p + "\n";
    return text;
}

// Installs the block's a.txt into C:\Web\<block>.
std::string InstallFrom(const std::string& block) {
    return Statement("Install Files",
                     {"", "", "C:\\Web\\" + block, "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE", "FALSE",
                      "FALSE"},
                     block + "\\");
}

class WebMediaSetup : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        std::ofstream(dir_ / "support" / "readme.txt") << "support";
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT"}) ::unsetenv(v);
    }
    void TearDown() override {
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT"}) ::unsetenv(v);
    }
    // The block archive: BLOCK/0000000A/0/a.txt and 60000 bytes that do not compress, in a
    // zip protected by the block's password.
    std::string Archive(const std::string& block, const std::string& password) {
        const fs::path src = dir_ / ("pack-" + block);
        fs::create_directories(src / block / "0000000A" / "0");
        std::ofstream(src / block / "0000000A" / "0" / "a.txt") << block << " content";
        std::mt19937 rng(7);
        std::string noise(60000, '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        std::ofstream(src / block / "noise.bin", std::ios::binary) << noise;
        zet::pack::Options o;
        o.format = "zip";
        o.password = password;
        const fs::path archive = dir_ / (block + ".7zip.src");
        std::string error;
        EXPECT_TRUE(zet::pack::PackFolder(src, archive, o, &error)) << error;
        return ReadFile(archive);
    }
    // With `cancelled` the run's cancel stands from its start; `settings` are variables the
    // script sets before its first block.
    std::string Listing(const std::vector<std::pair<std::string, std::string>>& blocks, bool cancelled = false,
                        const std::vector<std::pair<std::string, std::string>>& settings = {}) {
        std::string text =
            "[Setup]\nProductCode = {7A1C0C4E-0000-4000-8000-0000000000B1}\nProductTitle = Web Test\n"
            "Version = 1.0\nRevisionCode = " +
            std::string(kRevision) + "\nDefaultLanguage = English\nBuildMode = 2\n";
        text += Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"});
        text += Statement("Set Variable", {"ABORTONERROR", "FALSE"});
        int index = 2;
        if (cancelled) {
            text += Statement("Set Variable", {"ABORT", "TRUE"});
            ++index;
        }
        for (const auto& [name, value] : settings) {
            text += Statement("Set Variable", {name, value});
            ++index;
        }
        std::string headers = "[CommandHeaders]\n", files = "[FileHeaders]\n", passwords = "[WebBlockPasswords]\n";
        for (size_t i = 0; i < blocks.size(); ++i) {
            const auto& [block, url] = blocks[i];
            const std::string header = "0000000" + std::string(1, static_cast<char>('A' + i));
            text += Statement("Web Media Block", {block, url});
            text += InstallFrom(block);
            headers += header + " = " + std::to_string(index + 1) + "\n";
            files += "Line = " + header + "\nLine = NEWHEADER\nLine = " + block + "\\0000000A\\0\\a.txt\nLine =\n";
            passwords += block + " = key-" + block + "\n";
            index += 2;
        }
        text += Statement("Write to Text File", {"C:\\result.txt", "$ABORTEDONERROR$ $QELT_IsCancelled$"});
        text += Statement("Write to Text File", {"C:\\cache.txt", "$ENGINECACHE$"});
        return text + headers + files + passwords;
    }
    // With `errors` what the run writes on its error stream goes there.
    int Run(const std::string& listing, const std::vector<std::string>& extra = {}, bool silent = true,
            std::string* errors = nullptr) {
        const std::string setup = (dir_ / "setup").string();
        // The setup the last Run built serves again while its listing, its support and data
        // folders and the built files are as they were.
        if (listing + '\0' + tvxtest::FolderState(dir_) != built_) {
            std::ofstream(dir_ / "setup.tvs") << listing;
            EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
            built_ = listing + '\0' + tvxtest::FolderState(dir_);
        }
        std::vector<std::string> args = {"/l=C:\\setup.log"};
        if (silent) args.insert(args.begin(), "/s");
        for (const auto& e : extra) args.push_back(e);
        fs::remove(machine_.Host("C:\\result.txt"));
        fs::remove(machine_.Host("C:\\cache.txt"));
        return errors ? RunProgram(setup, args, *errors) : RunProgram(setup, args);
    }
    std::string Result() {
        std::string r = ReadFile(machine_.Host("C:\\result.txt"));
        while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
        return r;
    }
    // An installer package in the support folder and media with an offline file; the head
    // of a build-mode-2 listing of that product.
    std::string OfflineMediaSetup() {
        const msi::test::TPackageSpec package;
        msi::test::BuildPackageOnce(dir_ / "support", "setup.msi", package);
        fs::create_directories(dir_ / "data" / "offline");
        std::ofstream(dir_ / "data" / package.productCode) << "";  // the setup data file
        std::ofstream(dir_ / "data" / "offline" / "extra.txt") << "offline file";
        return "[Setup]\nProductCode = " + package.productCode +
               "\nProductTitle = Msi Demo\nVersion = 2.5\nRevisionCode = " + kRevision +
               "\nDefaultLanguage = English\nPublisher = Tvx Test\nBuildMode = 2\n";
    }
    std::string Installed(const std::string& block) { return ReadFile(machine_.Host("C:\\Web\\" + block + "\\a.txt")); }
    std::string Log() {
        std::string text;
        for (char c : ReadFile(machine_.Host("C:\\setup.log")))
            if (c) text += c;
        return text;
    }
    // The engine cache's folder of this revision, wherever the profile puts it.
    // A failed run may leave no folder there: then the one the last run named.
    fs::path Cache() {
        if (CacheFolderLeft())
            for (const auto& e : fs::recursive_directory_iterator(machine_.root()))
                if (e.is_directory() && e.path().filename() == kRevision) return e.path();
        std::string named = ReadFile(machine_.Host("C:\\cache.txt"));
        while (!named.empty() && (named.back() == '\n' || named.back() == '\r' || named.back() == '\\')) named.pop_back();
        return named.empty() ? fs::path() : machine_.Host(named);
    }
    // Whether the run left the revision's cache folder.
    bool CacheFolderLeft() {
        if (!fs::exists(machine_.root())) return false;
        for (const auto& e : fs::recursive_directory_iterator(machine_.root()))
            if (e.is_directory() && e.path().filename() == kRevision) return true;
        return false;
    }
    void HttpRoad() {
        machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.push_back("urlmon.dll!URLDownloadToCacheFileA"); });
    }
    // The server serves only through its proxy, with the user pu and a password.
    void ProxyOnly() {
        http::test::TServerOptions o;
        o.proxy = true;
        o.proxyUser = "pu";
        o.proxyPassword = "Pr0xyS3cret";
        server_.SetOptions(o);
    }
    std::vector<std::string> Ranges(http::test::TTestServer& server) {
        std::vector<std::string> r;
        for (const auto& q : server.Requests())
            if (q.method == "GET") r.push_back(q.headers.count("range") ? q.headers.at("range") : "-");
        return r;
    }
    fs::path dir_;
    std::string built_;  // the listing and FolderState of the setup folder after the last build
    http::test::TTestServer server_;
};

TEST_F(WebMediaSetup, LightRoadFetchesOnceAndMarksTheBlock) {
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    const fs::path cache = Cache();
    ASSERT_FALSE(cache.empty());
    EXPECT_TRUE(fs::exists(cache / "DISK1" / kRevision));
    EXPECT_FALSE(fs::exists(cache / "DISK1.7zip")) << "the downloaded archive goes";
    EXPECT_EQ(Ranges(server_), std::vector<std::string>{"-"});
    // The next run finds the block complete.
    server_.ClearRequests();
    fs::remove_all(machine_.Host("C:\\Web"));
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebMediaSetup, ABlockWithoutAKeyOfItsOwnTakesTheOfflineOne) {
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "offline-key"));
    std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    const std::string own = "DISK1 = key-DISK1";
    listing.replace(listing.find(own), own.size(), "offline = offline-key");
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
}

TEST_F(WebMediaSetup, HttpRoadResumesAnInterruptedDownloadInTheNextRun) {
    HttpRoad();
    const std::string archive = Archive("DISK1", "key-DISK1");
    server_.SetFile("/m/DISK1.7zip", archive);
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    // The second run asks for the range from 2048 bytes before the partial end; only a 206
    // from that offset is appended, a whole 200 is written from the start, anything else fails
    // and keeps the partial file.
    const struct {
        const char* what;
        http::test::TServerOptions secondRun;
        bool installed;
    } cases[] = {
        {"resumed", {}, true},
        {"Range ignored", ServerOptions([](auto& o) { o.ignoreRange = true; }), true},
        {"range elsewhere", ServerOptions([](auto& o) { o.rangeShift = 100; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(machine_.Host("C:\\Web"));
        if (const fs::path cache = Cache(); !cache.empty()) fs::remove_all(cache);
        http::test::TServerOptions o;
        o.dropAfter = 30000;
        server_.SetOptions(o);
        ASSERT_EQ(Run(listing), 0) << Log();
        EXPECT_EQ(Result(), "TRUE FALSE") << "the silent run gave the block up";
        const fs::path cache = Cache();
        ASSERT_FALSE(cache.empty());
        EXPECT_EQ(fs::file_size(cache / "DISK1.7zip"), 30000u) << "the partial download stays";
        EXPECT_FALSE(fs::exists(cache / "DISK1" / kRevision));
        server_.SetOptions(c.secondRun);
        server_.ClearRequests();
        ASSERT_EQ(Run(listing), 0) << Log();
        EXPECT_EQ(Result(), c.installed ? "FALSE FALSE" : "TRUE FALSE") << Log();
        EXPECT_EQ(Installed("DISK1"), c.installed ? "DISK1 content" : "");
        EXPECT_EQ(Ranges(server_), std::vector<std::string>{"bytes=27952-"});
        if (!c.installed) {
            EXPECT_EQ(fs::file_size(cache / "DISK1.7zip"), 30000u);
        }
    }
    // A good run completes the block; the next run finds it complete and fetches nothing.
    server_.SetOptions({});
    ASSERT_EQ(Run(listing), 0) << Log();
    server_.ClearRequests();
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebMediaSetup, ServerFaultsOnTheHttpRoad) {
    HttpRoad();
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    const struct {
        const char* what;
        http::test::TServerOptions options;
        const char* path;
        bool installed;
    } cases[] = {
        {"HEAD refused", ServerOptions([](auto& o) { o.refuseHead = true; }), "/m/DISK1.7zip", true},
        {"no length", ServerOptions([](auto& o) { o.omitLength = true; }), "/m/DISK1.7zip", true},
        {"redirected", ServerOptions([](auto& o) { o.redirects["/old.7zip"] = "/m/DISK1.7zip"; }), "/old.7zip", true},
        {"more than announced", ServerOptions([](auto& o) { o.extraBytes = 100; }), "/m/DISK1.7zip", false},
        {"GET refused", ServerOptions([](auto& o) { o.getStatus = 403; }), "/m/DISK1.7zip", false},
        {"garbage", ServerOptions([](auto& o) { o.raw["/m/DISK1.7zip"] = "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"; }),
         "/m/DISK1.7zip", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.SetOptions(c.options);
        fs::remove_all(machine_.Host("C:\\Web"));
        if (const fs::path cache = Cache(); !cache.empty()) fs::remove_all(cache);
        ASSERT_EQ(Run(Listing({{"DISK1", server_.Url(c.path)}})), 0) << Log();
        EXPECT_EQ(Result(), c.installed ? "FALSE FALSE" : "TRUE FALSE");
        EXPECT_EQ(Installed("DISK1"), c.installed ? "DISK1 content" : "");
    }
}

// Drive C of the machine on a small tmpfs while it lives: its files are copied there first and
// put back after. Mounted() is false where no tmpfs can be mounted.
class TCappedDrive {
public:
    TCappedDrive(const fs::path& root, const char* size)
        : drive_(root / "drive_c"), saved_(root.parent_path() / "drive_c.saved") {
        fs::rename(drive_, saved_);
        fs::create_directories(drive_);
        mounted_ = ::mount("tvxcapped", drive_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        if (mounted_) fs::copy(saved_, drive_, fs::copy_options::recursive);
    }
    ~TCappedDrive() {
        if (mounted_) ::umount2(drive_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(drive_, ec);
        fs::rename(saved_, drive_, ec);
    }
    bool Mounted() const { return mounted_; }

private:
    fs::path drive_, saved_;
    bool mounted_ = false;
};

// Unattended runs (silent, ABORTONERROR true) against servers that stall after the headers,
// trickle, miss the block or refuse the connection, and on a drive too small for the block:
// each ends soon, with exit code 11 and a line on stderr that names the block, the address and
// the cause. QELT_TIMEOUT is 1: a second without reasonable progress gives the block up.
class WebFaults : public WebMediaSetup {
protected:
    void Table(bool httpRoad) {
        if (httpRoad) HttpRoad();
        server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
        std::mt19937 rng(3);
        std::string big(3 << 20, '\0');
        for (char& c : big) c = static_cast<char>(rng());
        server_.SetFile("/m/BIG.7zip", big);
        server_.SetFile("/m/MID.7zip", big.substr(0, 10000));
        uint16_t closedPort = 0;
        {
            http::test::TTestServer gone;
            closedPort = gone.Port();
        }
        const std::string stalled = "the download stalled: less than 1,024 bytes a second came for 1 second";
        const struct {
            const char* what;
            http::test::TServerOptions options;
            std::string url;
            std::string cause;  // what the line says after the address
            bool capped;        // drive C has 2 MB, the block 3 MB
            const char* window = "1";  // QELT_TIMEOUT: the seconds over which progress is judged
        } cases[] = {
            {"stall after the headers", ServerOptions([](auto& o) {
                 o.holdAfter = 0;
                 o.holdMs = 30000;
             }),
             server_.Url("/m/DISK1.7zip"), stalled, false},
            {"a byte every 50 ms", ServerOptions([](auto& o) { o.trickleMs = 50; }), server_.Url("/m/DISK1.7zip"),
             stalled, false},
            // About 1,000 bytes a second: under 1,024 a second over the two-second window (too
            // slow), yet more than 1,024 bytes in it. The block would come whole in 10 s.
            {"a byte every millisecond, judged over two seconds", ServerOptions([](auto& o) { o.trickleMs = 1; }),
             server_.Url("/m/MID.7zip"), "the download stalled: less than 1,024 bytes a second came for 2 seconds",
             false, "2"},
            {"404", {}, server_.Url("/m/MISSING.7zip"), "the server answered 404", false},
            // Error pages that never end: the status is the answer, the page is not waited for.
            {"a 404 page trickling a byte every 2 s", ServerOptions([](auto& o) {
                 o.getStatus = 404;
                 o.endlessPage = true;
                 o.trickleMs = 2000;
             }),
             server_.Url("/m/DISK1.7zip"), "the server answered 404", false},
            {"a 500 page streaming without end", ServerOptions([](auto& o) {
                 o.getStatus = 500;
                 o.endlessPage = true;
             }),
             server_.Url("/m/DISK1.7zip"), "the server answered 500", false},
            {"a 404 page announcing 10^9 bytes", ServerOptions([](auto& o) {
                 o.getStatus = 404;
                 o.endlessPage = true;
                 o.pageLength = 1000000000;
             }),
             server_.Url("/m/DISK1.7zip"), "the server answered 404", false},
            {"connection refused", {}, "http://127.0.0.1:" + std::to_string(closedPort) + "/m/DISK1.7zip",
             "the connection failed: ", false},
            {"capped drive", {}, server_.Url("/m/BIG.7zip"), "does not fit", true},
            {"capped drive, no length", ServerOptions([](auto& o) { o.omitLength = true; }), server_.Url("/m/BIG.7zip"),
             "does not fit", true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            server_.SetOptions(c.options);
            std::optional<TCappedDrive> capped;
            if (c.capped) {
                capped.emplace(machine_.root(), "2m");
                if (!capped->Mounted()) {
                    ADD_FAILURE() << "no tmpfs can be mounted here: " << std::strerror(errno);
                    continue;
                }
            }
            std::string errors;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(Run(Listing({{"DISK1", c.url}}, false, {{"QELT_TIMEOUT", c.window}, {"ABORTONERROR", "TRUE"}}), {},
                          true, &errors),
                      11)
                << Log();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
            const std::string line =
                "Unable to download installation data from the web: web media block DISK1, " + c.url + ": " + c.cause;
            EXPECT_NE(errors.find(line.substr(0, line.find(": does not fit"))), std::string::npos) << errors;
            EXPECT_NE(errors.find(c.cause), std::string::npos) << errors;
            EXPECT_EQ(Installed("DISK1"), "");
            // A block refused for want of room leaves no part of it behind.
            if (c.capped && !Cache().empty()) {
                EXPECT_FALSE(fs::exists(Cache() / "DISK1.7zip")) << Cache();
            }
            // The light road keeps nothing of a failed download in the web cache.
            if (!httpRoad) {
                for (const auto& e : fs::recursive_directory_iterator(machine_.root()))
                    EXPECT_FALSE(e.is_regular_file() && e.path().string().find("INetCache") != std::string::npos)
                        << e.path();
            }
        }
    }
};

TEST_F(WebFaults, LightRoad) { Table(false); }
TEST_F(WebFaults, HttpRoad) { Table(true); }

TEST_F(WebMediaSetup, ABodyWithoutALengthMustFitTheDrivesFreeSpace) {
    HttpRoad();
    const std::string archive = Archive("DISK1", "key-DISK1");
    server_.SetFile("/m/DISK1.7zip", archive);
    http::test::TServerOptions o;
    o.omitLength = true;
    server_.SetOptions(o);
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    // One byte short: the download fails, nothing of it stays (a rerun would only resume it to
    // fail the same way), and the block is neither extracted nor marked.
    machine::UpdateProfile([&](machine::Profile& p) { p.drive_free['C'] = archive.size() - 1; });
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "TRUE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "");
    const fs::path cache = Cache();
    ASSERT_FALSE(cache.empty());
    EXPECT_FALSE(fs::exists(cache / "DISK1.7zip"));
    EXPECT_FALSE(fs::exists(cache / "DISK1" / kRevision));
    // Room for the whole body: the same reply completes the block.
    machine::UpdateProfile([&](machine::Profile& p) { p.drive_free['C'] = archive.size(); });
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_TRUE(fs::exists(cache / "DISK1" / kRevision));
}

TEST_F(WebMediaSetup, LightRoadFailsWhenTheCacheFileCannotReachTheTarget) {
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    http::test::TServerOptions refused;
    refused.getStatus = 403;
    server_.SetOptions(refused);
    ASSERT_EQ(Run(listing), 0) << Log();
    const fs::path cache = Cache();
    ASSERT_FALSE(cache.empty());
    // A folder where the archive belongs: the finished cache file cannot be copied there.
    fs::create_directories(cache / "DISK1.7zip" / "in-the-way");
    server_.SetOptions({});
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "TRUE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "");
    EXPECT_EQ(Count(Log(), "Extraction of the web media block"), 0u) << "nothing was taken as downloaded";
}

// The block's file in the cache meets a name that leads out of the machine: a link to a host
// file, a dangling link whose folder leads out two hops on, a hard link to a host file. On
// either road the host folder keeps every byte and gains no file.
TEST_F(WebMediaSetup, DownloadsNeverWriteThroughNamesThatLeadOut) {
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    const fs::path host = machine_.root().parent_path() / "host";
    fs::create_directories(host);
    const auto hostFiles = [&] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& e : fs::directory_iterator(host)) files.emplace_back(e.path().filename(), ReadFile(e.path()));
        std::sort(files.begin(), files.end());
        return files;
    };
    struct Form {
        const char* what;
        void (*make)(const fs::path& cache, const fs::path& host);
    };
    const Form forms[] = {
        {"link out", [](const fs::path& c, const fs::path& h) { fs::create_symlink(h / "kept.txt", c / "DISK1.7zip"); }},
        {"dangling two hops",
         [](const fs::path& c, const fs::path& h) {
             fs::create_directory_symlink(h, c / "inner");
             fs::create_symlink("hop", c / "DISK1.7zip");
             fs::create_symlink("inner/new.7zip", c / "hop");
         }},
        {"hard link", [](const fs::path& c, const fs::path& h) { fs::create_hard_link(h / "kept.txt", c / "DISK1.7zip"); }},
    };
    for (const bool httpRoad : {false, true}) {
        if (httpRoad) HttpRoad();
        for (const Form& f : forms) {
            SCOPED_TRACE(std::string(httpRoad ? "http road, " : "light road, ") + f.what);
            fs::path cache = Cache();
            if (cache.empty()) {  // a refused download leaves the revision's cache folder
                http::test::TServerOptions refused;
                refused.getStatus = 403;
                server_.SetOptions(refused);
                ASSERT_EQ(Run(listing), 0) << Log();
                cache = Cache();
                ASSERT_FALSE(cache.empty());
            }
            fs::create_directories(cache);
            for (const char* name : {"DISK1.7zip", "inner", "hop"}) fs::remove(cache / name);
            fs::remove_all(cache / "DISK1");
            fs::remove_all(machine_.Host("C:\\Web"));
            std::ofstream(host / "kept.txt") << "host file";
            f.make(cache, host);
            const auto before = hostFiles();
            server_.SetOptions({});
            EXPECT_EQ(Run(listing), 0) << Log();
            EXPECT_EQ(hostFiles(), before) << Log();
        }
    }
}

TEST_F(WebMediaSetup, ACancelDuringTheDownload) {
    // The run's cancel stands when the block is needed; should the download start before the
    // wait sees the cancel, the server sends part of the archive and then waits, so that the
    // cancel always ends it. The retry dialog follows: its Cancel gives the block up, its OK
    // withdraws the cancel and downloads the block; left with nobody to answer it, it gives up.
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}}, true);
    const std::string script = (dir_ / "ui.txt").string();
    const struct {
        const char* what;
        const char* answers;  // of the headless back end; empty: none left
        const char* result;
        bool installed;
    } cases[] = {
        {"Cancel in the retry dialog", "click BitBtn2\n", "TRUE TRUE", false},
        {"OK in the retry dialog", "click BitBtn1\n", "FALSE FALSE", true},
        {"nobody to answer", "", "TRUE TRUE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(machine_.Host("C:\\Web"));
        if (const fs::path cache = Cache(); !cache.empty()) fs::remove_all(cache);
        SetReceiveTimeout(30000);
        http::test::TServerOptions o;
        o.holdAfter = 20000;
        o.holdCount = 1;
        o.holdMs = 2000;
        server_.SetOptions(o);
        server_.ClearRequests();
        std::ofstream(script) << c.answers;
        ::setenv("TARVEX_UI", "headless", 1);
        ::setenv("TARVEX_UI_SCRIPT", script.c_str(), 1);
        ASSERT_EQ(Run(listing, {}, false), 0) << Log();
        EXPECT_EQ(Result(), c.result) << Log();
        EXPECT_EQ(Installed("DISK1"), c.installed ? "DISK1 content" : "");
        EXPECT_EQ(ReceiveTimeout(), 30000u) << "the user's receive time-out is back";
        EXPECT_EQ(Count(Log(), "Dialog zetProxyEx has no user action left"), *c.answers ? 0u : 1u) << Log();
    }
}

TEST_F(WebMediaSetup, WithNobodyToAnswerAFailedBlockEndsTheRun) {
    // A normal run whose pages have no user and no scripted action left: a block that answers
    // 404, or one that is damaged, is given up at the first retry dialog, and the run ends
    // with its rollback and exit code 11 instead of retrying for ever.
    const std::string damaged(5000, 'x');
    server_.SetFile("/m/BAD.7zip", damaged);
    const struct {
        const char* what;
        bool http;
        const char* path;
        const char* dialog;
    } cases[] = {
        {"404 on the light road", false, "/m/MISSING.7zip", "zetProxyEx"},
        {"404 on the HTTP road", true, "/m/MISSING.7zip", "zetProxy "},
        {"damaged block", false, "/m/BAD.7zip", "zetExtract"},
    };
    const std::string script = (dir_ / "ui.txt").string();
    std::ofstream(script) << "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.http) HttpRoad();
        if (const fs::path cache = Cache(); !cache.empty()) fs::remove_all(cache);
        server_.ClearRequests();
        std::string listing = Listing({{"DISK1", server_.Url(c.path)}});
        const std::string lenient = "Param = ABORTONERROR\nParam = FALSE\n";
        listing.replace(listing.find(lenient), lenient.size(), "Param = ABORTONERROR\nParam = TRUE\n");
        ::setenv("TARVEX_UI", "headless", 1);
        ::setenv("TARVEX_UI_SCRIPT", script.c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(listing, {}, false), 11) << Log();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_LE(server_.Requests().size(), 4u) << "no endless retry";
        EXPECT_EQ(Count(Log(), std::string("Dialog ") + c.dialog), 1u) << Log();
        EXPECT_EQ(Installed("DISK1"), "");
        EXPECT_FALSE(CacheFolderLeft()) << "nothing to resume: no cache folder stays";
    }
}

TEST_F(WebMediaSetup, ASignalDuringTheDownloadPutsTheUsersSettingBack) {
    // SIGTERM while the server holds the body: the run's cancel aborts the download, the
    // user's receive time-out is back, nothing is installed and the run ends with exit code 11.
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    std::ofstream(dir_ / "setup.tvs") << listing;
    const std::string setup = (dir_ / "setup").string();
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}),
              0);
    SetReceiveTimeout(60000);
    http::test::TServerOptions o;
    o.holdAfter = 20000;
    o.holdMs = 30000;
    server_.SetOptions(o);
    const pid_t pid = tvxtest::StartProgram(setup, {"/s", "/l=C:\\setup.log"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < deadline) {
        for (const auto& q : server_.Requests()) held = held || q.method == "GET";
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(ReceiveTimeout(), 10000u) << "the download's own time-out while it runs";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11) << Log();
    EXPECT_EQ(ReceiveTimeout(), 60000u);
    EXPECT_EQ(Installed("DISK1"), "");
    EXPECT_NE(Log().find("Setup cancelled: the user cancelled the run (SIGTERM)"), std::string::npos) << Log();
}

TEST_F(WebMediaSetup, ApplyChangesTakesTheOfflineBlockBeforeTheInstallerRuns) {
    const std::string listing =
        OfflineMediaSetup() + Statement("Apply Changes", {"Progress", "RESULT", "TRUE", "FALSE"}) +
        Statement("Write to Text File", {"C:\\result.txt", "$RESULT$ $ABORTEDONERROR$"});
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "COMPLETE FALSE") << Log();
    const fs::path cache = Cache();
    ASSERT_FALSE(cache.empty());
    // The block folder "OFFLINE\" is made first; the copy's "offline\" is the same folder.
    EXPECT_EQ(ReadFile(cache / "OFFLINE" / "extra.txt"), "offline file");
    EXPECT_TRUE(fs::exists(cache / "OFFLINE" / kRevision));
}

TEST_F(WebMediaSetup, ApplyChangesWithAnOfflineBlockThatCannotBeCopied) {
    const std::string head = OfflineMediaSetup();
    // A first run names the engine cache; then a folder stands where the offline file goes.
    ASSERT_EQ(Run(head + Statement("Write to Text File", {"C:\\result.txt", "$ENGINECACHE$"})), 0) << Log();
    const std::string cache = Result();
    ASSERT_FALSE(cache.empty());
    fs::create_directories(machine_.Host(cache + "offline\\extra.txt"));
    struct Case {
        const char* abortOnError;
        int exitCode;
        const char* result;  // "" when the run ended at Apply Changes
    } cases[] = {{"TRUE", 11, ""}, {"FALSE", 0, "COMPLETE TRUE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abortOnError);
        const std::string listing = head + Statement("Set Variable", {"ABORTONERROR", c.abortOnError}) +
                                    Statement("Apply Changes", {"Progress", "RESULT", "TRUE", "FALSE"}) +
                                    Statement("Write to Text File", {"C:\\result.txt", "$RESULT$ $ABORTEDONERROR$"});
        EXPECT_EQ(Run(listing), c.exitCode) << Log();
        EXPECT_EQ(Result(), c.result) << Log();
        // An ending error is named in the setup log; a passed one leaves the run going.
        EXPECT_EQ(Count(Log(), "Unable to copy installation data to local folders"), *c.result ? 0u : 1u) << Log();
        EXPECT_EQ(ReadFile(dir_ / "data" / "offline" / "extra.txt"), "offline file") << "the media keeps its file";
        EXPECT_FALSE(fs::exists(machine_.Host(cache + "OFFLINE\\" + kRevision))) << "the block is not marked";
    }
}

TEST_F(WebMediaSetup, HttpsWithTrustedAndUntrustedCertificates) {
    const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    ASSERT_TRUE(http::test::MakeCertificate(cert, key));
    http::test::TTestServer tls(cert, key);
    tls.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    const std::string listing = Listing({{"DISK1", tls.Url("/m/DISK1.7zip")}});
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "TRUE FALSE") << "an untrusted certificate fails the download";
    EXPECT_EQ(Installed("DISK1"), "");
    fs::create_directories(win32::TrustedRootsFolder());
    fs::copy_file(cert, win32::TrustedRootsFolder() / "test-root.pem");
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
}

TEST_F(WebMediaSetup, ProxyEnteredInTheRetryDialogServesTheNextBlock) {
    HttpRoad();
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    server_.SetFile("/m/DISK2.7zip", Archive("DISK2", "key-DISK2"));
    ProxyOnly();
    const std::string script = (dir_ / "ui.txt").string();
    std::ofstream(script) << "type Server 127.0.0.1\ntype Port " << server_.Port()
                          << "\ntype User pu\ntype Password Pr0xyS3cret\nclick BitBtn1\n";
    ::setenv("TARVEX_UI", "headless", 1);
    ::setenv("TARVEX_UI_SCRIPT", script.c_str(), 1);
    const std::string listing =
        Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}, {"DISK2", server_.Url("/m/DISK2.7zip")}});
    ASSERT_EQ(Run(listing, {}, false), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_EQ(Installed("DISK2"), "DISK2 content");
    // The first try went straight to the server (refused: not in proxy form); every later
    // request, the second block's too, came through the proxy.
    const auto requests = server_.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_NE(requests[0].target.rfind("http://", 0), 0u);
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].target.rfind("http://", 0), 0u) << i;
    EXPECT_EQ(Log().find("Pr0xyS3cret"), std::string::npos) << "no proxy password in the log";
    EXPECT_EQ(Count(Log(), "Dialog zetProxy "), 0u) << "the proxy dialog was answered by the script";
}

TEST_F(WebMediaSetup, ClosingTheProxyDialogGivesUp) {
    // The title bar's close button on the proxy dialog answers as its No button: the block
    // is given up at once and the run goes on as aborted on that error.
    HttpRoad();
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    ProxyOnly();
    const std::string script = (dir_ / "ui.txt").string();
    ::setenv("TARVEX_UI", "headless", 1);
    ::setenv("TARVEX_UI_SCRIPT", script.c_str(), 1);
    // The block's file is then missing: the install passes it over (NATIVE_ERROR IGNORE) instead
    // of asking again and again with no user to answer.
    for (const char* answer : {"click BitBtn2\n", "close\n"}) {
        SCOPED_TRACE(answer);
        std::ofstream(script) << answer;
        ASSERT_EQ(Run(Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}}, false, {{"NATIVE_ERROR", "IGNORE"}}), {}, false), 0)
            << Log();
        EXPECT_EQ(Result(), "TRUE FALSE") << Log();
        EXPECT_EQ(Installed("DISK1"), "");
        EXPECT_EQ(Count(Log(), "Dialog zetProxy "), 0u) << "the script answered the dialog";
    }
}

TEST_F(WebMediaSetup, LocalCopyUsedAndKeptThenDamagedOneReplaced) {
    const std::string archive = Archive("DISK1", "key-DISK1");
    server_.SetFile("/m/DISK1.7zip", archive);
    fs::create_directories(machine_.Host("C:\\Gpo"));
    std::ofstream(machine_.Host("C:\\Gpo\\DISK1.7zip"), std::ios::binary) << archive;
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    ASSERT_EQ(Run(listing, {"GPOPATH=C:\\Gpo\\"}), 0) << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Gpo\\DISK1.7zip")));
    EXPECT_TRUE(server_.Requests().empty());

    // A damaged copy: ten silent tries, then the retry dialog; its OK (Download checked)
    // downloads.
    fs::remove_all(Cache());
    fs::remove_all(machine_.Host("C:\\Web"));
    std::ofstream(machine_.Host("C:\\Gpo\\DISK1.7zip"), std::ios::binary) << std::string(4000, '#');
    const std::string script = (dir_ / "ui.txt").string();
    std::ofstream(script) << "click BitBtn1\n";
    ::setenv("TARVEX_UI", "headless", 1);
    ::setenv("TARVEX_UI_SCRIPT", script.c_str(), 1);
    ASSERT_EQ(Run(listing, {"GPOPATH=C:\\Gpo\\"}, false), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_EQ(Ranges(server_), std::vector<std::string>{"-"});
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Gpo\\DISK1.7zip"))) << "a rejected local copy is not deleted";
    EXPECT_EQ(Count(Log(), "Dialog zetExtract has no user action left"), 0u) << Log();
    EXPECT_EQ(Count(Log(), "Extraction of the web media block DISK1\\ failed"), 10u) << Log();
}

TEST_F(WebMediaSetup, DamagedDownloadGivesUpWithMessage16InASilentRun) {
    server_.SetFile("/m/DISK1.7zip", std::string(5000, 'x'));
    ASSERT_EQ(Run(Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}})), 0) << Log();
    EXPECT_EQ(Result(), "TRUE TRUE");
    EXPECT_EQ(Count(Log(), "Extraction of the web media block DISK1\\ failed"), 10u) << Log();
    EXPECT_EQ(Installed("DISK1"), "");
    const fs::path cache = Cache();
    EXPECT_FALSE(fs::exists(cache / "DISK1")) << "the empty block folder goes";
}

TEST_F(WebMediaSetup, ABlockThatFailedItsCheckIsFetchedWholeNextTime) {
    // The server sends a damaged archive once (the right length, garbled inside), then the
    // right bytes with Range support. The failed run deletes what it downloaded, so the next
    // run fetches the block whole instead of resuming from the damaged start.
    const std::string archive = Archive("DISK1", "key-DISK1");
    std::string damaged = archive;
    for (size_t i = 200; i < damaged.size() - 200; i += 97) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    for (const bool http : {false, true}) {
        SCOPED_TRACE(http ? "HTTP road" : "light road");
        if (http) HttpRoad();
        if (const fs::path cache = Cache(); !cache.empty()) fs::remove_all(cache);
        fs::remove_all(machine_.Host("C:\\Web"));
        server_.SetFile("/m/DISK1.7zip", damaged);
        ASSERT_EQ(Run(listing), 0) << Log();
        EXPECT_EQ(Result(), "TRUE TRUE") << Log();
        const fs::path cache = Cache();
        ASSERT_FALSE(cache.empty());
        EXPECT_FALSE(fs::exists(cache / "DISK1.7zip")) << "the damaged download is gone";
        // Nor does a copy of it stay in the machine's web cache, nor a line of its index.
        if (!http) {
            for (const auto& e : fs::recursive_directory_iterator(machine_.root())) {
                EXPECT_FALSE(e.is_regular_file() && e.path().string().find("INetCache") != std::string::npos &&
                             e.path().extension() == ".7zip")
                    << e.path();
                if (e.path().filename() == "cache-index.txt") {
                    EXPECT_EQ(ReadFile(e.path()).find("DISK1"), std::string::npos) << ReadFile(e.path());
                }
            }
        }
        server_.SetFile("/m/DISK1.7zip", archive);
        server_.ClearRequests();
        ASSERT_EQ(Run(listing), 0) << Log();
        EXPECT_EQ(Result(), "FALSE FALSE") << Log();
        EXPECT_EQ(Installed("DISK1"), "DISK1 content");
        EXPECT_EQ(Ranges(server_), std::vector<std::string>{"-"});
    }
}

TEST_F(WebMediaSetup, ABlockLargerThanTheFreeSpaceIsRefusedBeforeItsDownload) {
    // The server announces 10^12 bytes; the drive has 10^9 free. Nothing is asked for beyond
    // the HEAD, and a partial file of an earlier run goes: no run could complete it.
    HttpRoad();
    machine::UpdateProfile([](machine::Profile& p) { p.drive_free['C'] = 1000000000; });
    server_.SetOptions(ServerOptions([](http::test::TServerOptions& o) {
        o.raw["/m/DISK1.7zip"] = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n";
    }));
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_FALSE(CacheFolderLeft()) << "a block given up with nothing to resume leaves no cache folder";
    const fs::path cache = Cache();
    ASSERT_FALSE(cache.empty());
    fs::create_directories(cache);
    std::ofstream(cache / "DISK1.7zip", std::ios::binary) << std::string(30000, 'p');
    server_.ClearRequests();
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "TRUE FALSE") << Log();
    EXPECT_EQ(Ranges(server_), std::vector<std::string>{}) << "no GET";
    EXPECT_FALSE(fs::exists(cache / "DISK1.7zip"));
    EXPECT_NE(Log().find("does not fit"), std::string::npos) << Log();
}

TEST_F(WebMediaSetup, TheReceiveTimeOutLeavesNoKeyTheRunMade) {
    // Without an Internet Settings key before the run, none stays after it.
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key) == 0) {
        RegCloseKey(key);
        ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kInternetSettings), 0);
    }
    ASSERT_EQ(Run(Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}})), 0) << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key), 0);
}

TEST_F(WebMediaSetup, TamperedBlockIsNeitherInstalledNorMarkedComplete) {
    // One bit of noise.bin's ciphertext flipped: the entry fails its authentication.
    std::string archive = Archive("DISK1", "key-DISK1");
    size_t local = std::string::npos;
    for (size_t at = archive.find("PK\3\4"); at != std::string::npos; at = archive.find("PK\3\4", at + 4)) {
        const size_t nameLength = static_cast<unsigned char>(archive[at + 26]) |
                                  static_cast<size_t>(static_cast<unsigned char>(archive[at + 27])) << 8;
        if (archive.compare(at + 30, nameLength, "DISK1/noise.bin") == 0) local = at;
    }
    ASSERT_NE(local, std::string::npos);
    archive[local + zet::test::ZipDataStart(archive.substr(local)) + 18 + 30000] ^= 0x10;
    server_.SetFile("/m/DISK1.7zip", archive);
    const std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "TRUE TRUE") << Log();
    EXPECT_GE(Count(Log(), "Extraction of the web media block DISK1\\ failed"), 1u) << Log();
    const fs::path cache = Cache();
    EXPECT_FALSE(fs::exists(cache / "DISK1" / kRevision)) << "a tampered block is never complete";
    EXPECT_FALSE(fs::exists(cache / "DISK1" / "noise.bin"));
    // The next run fetches it again; a sound archive then completes it.
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    server_.ClearRequests();
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_FALSE(server_.Requests().empty());
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_TRUE(fs::exists(Cache() / "DISK1" / kRevision));
}

TEST_F(WebMediaSetup, PercentEncodedUrlCredentialsReachTheServerDecoded) {
    server_.SetFile("/m/DISK1.7zip", Archive("DISK1", "key-DISK1"));
    server_.SetOptions(ServerOptions([](http::test::TServerOptions& o) {
        o.user = "ann@home";
        o.password = "p@ss:/w%";
    }));
    std::string url = server_.Url("/m/DISK1.7zip");
    url.insert(std::string("http://").size(), "ann%40home:p%40ss%3A%2Fw%25@");
    for (bool httpRoad : {false, true}) {
        if (httpRoad) {  // the block again, now on the other road
            HttpRoad();
            fs::remove_all(Cache());
            fs::remove_all(machine_.Host("C:\\Web"));
        }
        ASSERT_EQ(Run(Listing({{"DISK1", url}})), 0) << Log();
        EXPECT_EQ(Result(), "FALSE FALSE") << httpRoad << Log();
        EXPECT_EQ(Installed("DISK1"), "DISK1 content") << httpRoad;
    }
}

TEST_F(WebMediaSetup, OfflineBlockFromTheMediaAndTableTargets) {
    // The offline block lies beside the setup in data\offline (and data\mergemod); a block
    // archive's table entry sends one file to two folders of the data folder.
    fs::create_directories(dir_ / "data" / "offline" / "0000000A" / "0");
    std::ofstream(dir_ / "data" / "offline" / "0000000A" / "0" / "a.txt") << "OFFLINE content";
    fs::create_directories(dir_ / "data" / "mergemod");
    std::ofstream(dir_ / "data" / "mergemod" / "m.msm") << "module";
    const fs::path src = dir_ / "pack-T";
    fs::create_directories(src / "DISK1" / "0000000A" / "0");
    std::ofstream(src / "DISK1" / "0000000A" / "0" / "a.txt") << "DISK1 content";
    fs::create_directories(src / "DISK1" / "0000000B");
    std::ofstream(src / "DISK1" / "0000000B" / "b.txt") << "shared";
    zet::pack::Options o;
    o.format = "zip";
    o.password = "key-DISK1";
    ASSERT_TRUE(zet::pack::PackFolder(src, dir_ / "t.zip", o));
    server_.SetFile("/m/DISK1.7zip", ReadFile(dir_ / "t.zip"));
    std::string listing = Listing({{"DISK1", server_.Url("/m/DISK1.7zip")}});
    // A second payload statement that needs the offline block.
    const std::string offline = InstallFrom("OFFLINE");
    listing.insert(listing.find("[Statement]\nCommand = Write to Text File"), offline);
    listing.replace(listing.find("[CommandHeaders]\n"), 17, "[CommandHeaders]\n0000000B = 4\n");
    listing.replace(listing.find("[FileHeaders]\n"), 14,
                    "[FileHeaders]\nLine = 0000000B\nLine = NEWHEADER\nLine = OFFLINE\\0000000A\\0\\a.txt\nLine =\n");
    listing += "[MediaFileTable]\nLine = DISK1\nLine = 0000000B\\b.txt\nLine = T1\n"
               "Line = DISK1\nLine = 0000000B\\b.txt\nLine = T2\n";
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Result(), "FALSE FALSE") << Log();
    EXPECT_EQ(Installed("DISK1"), "DISK1 content");
    EXPECT_EQ(Installed("OFFLINE"), "OFFLINE content");
    const fs::path cache = Cache();
    EXPECT_TRUE(fs::exists(cache / "OFFLINE" / kRevision) || fs::exists(cache / "offline" / kRevision));
    EXPECT_EQ(ReadFile(cache / "m.msm"), "module");
    EXPECT_EQ(ReadFile(cache / "T1" / "b.txt"), "shared");
    EXPECT_EQ(ReadFile(cache / "T2" / "b.txt"), "shared");
}

}  // namespace
