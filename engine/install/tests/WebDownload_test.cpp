// The web download on both roads against the test server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "TestServer.h"
#include "install/WebDownload.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "statements/TextStatements.h"
#include "tvxtest/files.h"
#include "win32/registry.h"

namespace {

using namespace tarvex;
using http::test::TServerOptions;

std::string Pattern(size_t n, char salt = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13 + salt) % 26);
    return s;
}

std::string Read(const std::string& windowsPath) {
    std::ifstream in(machine::ResolveAnsi(windowsPath).host, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& windowsPath, const std::string& content) {
    const auto host = machine::ResolveAnsi(windowsPath).host;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
}

struct TProgressLog {
    std::vector<int32_t> percents;
    std::vector<std::string> texts;
    int32_t cancelAfter = -1;
    TWebProgressCallback Callback() {
        return [this](int32_t percent, const std::string& text) {
            percents.push_back(percent);
            texts.push_back(text);
            return cancelAfter < 0 || static_cast<int32_t>(percents.size()) < cancelAfter;
        };
    }
};

DWORD ReadTimeout(bool& present) {
    HKEY key = nullptr;
    present = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                      KEY_READ, &key) != 0)
        return 0;
    DWORD value = 0, size = sizeof value, type = 0;
    present = RegQueryValueExA(key, "ReceiveTimeout", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == 0;
    RegCloseKey(key);
    return value;
}

class WebDownload : public machine::test::MachineTest {
protected:
    void SetUp() override {
        LightDownloadEnabled = true;
        ReceiveTimeoutSeconds = 10;
        LastCacheFile().clear();
        ResetWebDownloadAbort();
        content_ = Pattern(50000);
        server_.SetFile("/b/block.7zip", content_);
    }
    void HttpRoad() {
        machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.push_back("urlmon.dll!URLDownloadToFileA"); });
    }
    bool Fetch(TProgressLog& log, bool resume = true, const std::string& path = "/b/block.7zip",
               const std::string& proxy = "", const std::string& port = "", const std::string& user = "",
               const std::string& password = "") {
        return WebDownloadFile(server_.Url(path), target_, proxy, port, user, password, resume, log.Callback());
    }
    std::vector<std::string> GetRanges() {
        std::vector<std::string> r;
        for (const auto& q : server_.Requests())
            if (q.method == "GET") r.push_back(q.headers.count("range") ? q.headers.at("range") : "-");
        return r;
    }
    http::test::TTestServer server_;
    std::string content_;
    std::string target_ = "C:\\Cache\\data\\block.7zip";
};

TEST(WebText, SplitUrlCredentials) {
    const struct {
        const char* url;
        const char* after;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://ann:pw@host/x/y.7zip", "http://host/x/y.7zip", "ann", "pw"},
        {"HTTPS://a:b:c@h/p", "HTTPS://h/p", "a", "b:c"},
        {"http://ann@host/x", "http://ann@host/x", "", ""},          // "@" but no ":" before it
        {"http://host:80/a@b", "http://host:80/a@b", "", ""},        // "@" after the first "/"
        {"http://a:b@host", "http://a:b@host", "", ""},              // no "/"
        {"ftp://a:b@host/x", "ftp://a:b@host/x", "", ""},
        {"http://:@h/", "http://h/", "", ""},
        // Reserved characters come percent-encoded; a "%" without two hex digits stands for itself.
        {"http://ann:p%40ss@host/x", "http://host/x", "ann", "p@ss"},
        {"http://a%3Ab%2fc:x%3a%2F%25y@h/p", "http://h/p", "a:b/c", "x:/%y"},
        {"http://u%:50%@h/", "http://h/", "u%", "50%"},
        {"http://u:%4@h/", "http://h/", "u", "%4"},
        {"http://u:%zz%41@h/", "http://h/", "u", "%zzA"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string url = c.url, user = "old", password = "old";
        SplitUrlCredentials(url, user, password);
        EXPECT_EQ(url, c.after) << c.url;
        EXPECT_EQ(user, c.user) << c.url;
        EXPECT_EQ(password, c.password) << c.url;
    }
}

TEST(WebText, FormatThousands64AndStatusNames) {
    const std::pair<int64_t, const char*> cases[] = {{0, "0"},           {999, "999"},         {1000, "1,000"},
                                                      {1234567, "1,234,567"}, {-1000, "-1,000"},
                                                      {INT64_MAX, "9,223,372,036,854,775,807"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(FormatThousands64(v), text);
    EXPECT_STREQ(BindStatusName(5), "Downloading data");
    EXPECT_STREQ(BindStatusName(33), "Accept ranges");
    EXPECT_STREQ(BindStatusName(34), "NULL");
}

TEST_F(WebDownload, LightRoadCopiesTheCacheFile) {
    TProgressLog log;
    ASSERT_TRUE(Fetch(log));
    EXPECT_TRUE(LightDownloadEnabled);
    EXPECT_TRUE(Read(target_) == content_);
    EXPECT_FALSE(LastCacheFile().empty());
    EXPECT_TRUE(Read(LastCacheFile()) == content_);
    EXPECT_EQ(log.percents.back(), 100);
    bool sawBytes = false;
    for (const auto& t : log.texts) sawBytes |= t.find("bytes received, ") != std::string::npos;
    EXPECT_TRUE(sawBytes);
    // A fresh download removes the stale cache file first.
    ASSERT_TRUE(Fetch(log, false));
    const auto folder = machine::ResolveAnsi(LastCacheFile()).host.parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(WebDownload, LightRoadUsesACurrentCachedCopyUnlessAFreshOneIsAsked) {
    TServerOptions o;
    o.validators = true;
    server_.SetOptions(o);
    TProgressLog log;
    ASSERT_TRUE(Fetch(log));
    const std::string cached = LastCacheFile();
    std::filesystem::remove(machine::ResolveAnsi(target_).host);
    server_.ClearRequests();
    TProgressLog again;
    ASSERT_TRUE(Fetch(again));
    EXPECT_EQ(LastCacheFile(), cached);
    EXPECT_TRUE(Read(target_) == content_);
    EXPECT_EQ(server_.Requests().back().headers.count("if-none-match"), 1u);
    EXPECT_EQ(again.percents.back(), 100);
    bool resumed = false;
    for (const auto& t : again.texts) resumed |= t.rfind("Resuming broken download " + cached, 0) == 0;
    EXPECT_TRUE(resumed) << "the cached copy's status";
    // Without resume the cached copy goes first and a new one is downloaded.
    server_.ClearRequests();
    ASSERT_TRUE(Fetch(again, false));
    EXPECT_EQ(server_.Requests().back().headers.count("if-none-match"), 0u);
    EXPECT_TRUE(Read(target_) == content_);
}

TEST_F(WebDownload, TheDownloaderItself) {
    // To a folder: the URL's last part names the file.
    ThvrkLiteWeightDownLoader light;
    light.Url = server_.Url("/b/block.7zip");
    light.DestinationFolder = " C:\\Dest ";
    bool available = false;
    ASSERT_TRUE(light.Download(false, available));
    EXPECT_TRUE(available);
    EXPECT_TRUE(Read("C:\\Dest\\block.7zip") == content_);
    // An exception inside a callback stops the download and comes back out of it, and the
    // receive time-out is put back.
    ReceiveTimeoutSeconds = 4;
    ThvrkLiteWeightDownLoader throwing;
    throwing.Url = server_.Url("/b/block.7zip");
    throwing.OnProgress = [](ULONG, ULONG, ULONG status, const std::string&, const std::string&, bool&) {
        if (status == 5) throw std::runtime_error("progress failed");
    };
    std::string raised;
    try {
        throwing.Download(true, available);
    } catch (const std::runtime_error& e) {
        raised = e.what();
    }
    EXPECT_EQ(raised, "progress failed");
    bool present = true;
    ReadTimeout(present);
    EXPECT_FALSE(present);
}

TEST_F(WebDownload, LightRoadFailures) {
    TProgressLog log;
    EXPECT_FALSE(Fetch(log, true, "/nothing"));
    EXPECT_TRUE(LightDownloadEnabled);  // a failure on the road does not leave it
    // The copy to the target cannot be made: the download fails.
    std::filesystem::create_directories(machine::ResolveAnsi(target_).host / "in-the-way");
    EXPECT_FALSE(Fetch(log));
    std::filesystem::remove_all(machine::ResolveAnsi(target_).host);
    TProgressLog cancelling;
    cancelling.cancelAfter = 2;
    EXPECT_FALSE(Fetch(cancelling));
    EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(target_).host));
}

TEST_F(WebDownload, TheBlockMustFitItsDriveOnBothRoads) {
    // 75,000 bytes free for a block of 50,000: the light road needs the room twice (the web
    // cache's copy and the block lie on one drive) and refuses before the body; the HTTP road
    // writes the block once and takes it.
    machine::UpdateProfile([](machine::Profile& p) { p.drive_free['C'] = 75000; });
    for (const bool light : {true, false}) {
        SCOPED_TRACE(light ? "light road" : "HTTP road");
        if (!light) HttpRoad();
        std::filesystem::remove(machine::ResolveAnsi(target_).host);
        TProgressLog log;
        std::string failure;
        EXPECT_EQ(WebDownloadFile(server_.Url("/b/block.7zip"), target_, "", "", "", "", false, log.Callback(), &failure),
                  !light);
        if (light) {
            EXPECT_EQ(failure, "the block of 50,000 bytes does not fit the 75,000 bytes free on the drive of " + target_ +
                                   " (it needs the room twice there: for the web cache's copy and for the block)");
            EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(target_).host));
        } else {
            EXPECT_TRUE(Read(target_) == content_);
        }
    }
}

TEST_F(WebDownload, ReceiveTimeoutIsSetAndRestored) {
    for (const bool preset : {false, true}) {
        if (preset) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                      0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                      0);
            const DWORD v = 30000;
            RegSetValueExA(key, "ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
            RegCloseKey(key);
        }
        ReceiveTimeoutSeconds = 7;
        DWORD during = 0;
        bool presentDuring = false;
        const bool ok = WebDownloadFile(server_.Url("/b/block.7zip"), target_, "", "", "", "", true,
                                        [&](int32_t, const std::string&) {
                                            during = ReadTimeout(presentDuring);
                                            return false;  // also a cancel restores it
                                        });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(presentDuring);
        EXPECT_EQ(during, 7000u);
        bool present = false;
        const DWORD after = ReadTimeout(present);
        EXPECT_EQ(present, preset);
        if (preset) {
            EXPECT_EQ(after, 30000u);
        }
    }
}

TEST_F(WebDownload, AGivenUpDownloadPutsTheTimeoutBackAtOnce) {
    // A watchdog that gives the download up aborts it and restores the user's value then,
    // not when the transfer ends.
    ReceiveTimeoutSeconds = 3;
    bool presentAfterAbort = true;
    int32_t calls = 0;
    const bool ok = WebDownloadFile(server_.Url("/b/block.7zip"), target_, "", "", "", "", true,
                                    [&](int32_t, const std::string&) {
                                        if (++calls == 1) {
                                            AbortWebDownload();
                                            ReadTimeout(presentAfterAbort);
                                        }
                                        return true;
                                    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 1) << "the transfer saw the abort at its next step";
    EXPECT_FALSE(presentAfterAbort);
}

TEST_F(WebDownload, MissingUrlmonTakesTheHttpRoadForGood) {
    HttpRoad();
    TProgressLog log;
    ASSERT_TRUE(Fetch(log));
    EXPECT_FALSE(LightDownloadEnabled);
    EXPECT_TRUE(Read(target_) == content_);
    EXPECT_EQ(log.percents.back(), 100);
    EXPECT_EQ(log.texts.back(), "50,000 bytes received, 100% complete");
    std::vector<std::string> methods;
    for (const auto& q : server_.Requests()) methods.push_back(q.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"HEAD", "GET"}));
}

TEST_F(WebDownload, ResumeFromBeforeThePartialEnd) {
    HttpRoad();
    const struct {
        const char* what;
        size_t partial;
        bool resume;
        const char* range;
    } cases[] = {
        {"small partial", 1000, true, "-"},
        {"resumed", 10000, true, "bytes=7952-"},
        {"no resume", 10000, false, "-"},
        {"nothing kept", 0, true, "-"},
    };
    for (const auto& c : cases) {
        server_.ClearRequests();
        Write(target_, c.partial ? content_.substr(0, c.partial - 100) + std::string(100, '#') : std::string());
        if (!c.partial) std::filesystem::remove(machine::ResolveAnsi(target_).host);
        TProgressLog log;
        ASSERT_TRUE(Fetch(log, c.resume)) << c.what;
        EXPECT_TRUE(Read(target_) == content_) << c.what;  // the damaged tail was fetched again
        EXPECT_EQ(GetRanges(), std::vector<std::string>{c.range}) << c.what;
        EXPECT_EQ(log.percents.back(), 100) << c.what;  // the total is the full length
    }
}

TEST_F(WebDownload, RepliesThatMustFail) {
    HttpRoad();
    const std::string partial = content_.substr(0, 10000);
    const auto raw = [](const std::string& reply) {
        TServerOptions o;
        o.raw["/b/block.7zip"] = reply;
        return o;
    };
    TServerOptions shifted;
    shifted.rangeShift = 100;
    TServerOptions dropped;
    dropped.dropAfter = 5000;
    TServerOptions extra;
    extra.extraBytes = 10;
    TServerOptions headGone;
    headGone.headStatus = 404;
    TServerOptions getGone;
    getGone.getStatus = 403;
    TServerOptions loop;
    loop.redirects["/b/block.7zip"] = "/b/block.7zip";
    const struct {
        const char* what;
        TServerOptions options;
    } cases[] = {
        {"range elsewhere", shifted},
        {"dropped", dropped},
        {"more than announced", extra},
        {"HEAD 404", headGone},
        {"GET 403", getGone},
        {"redirect loop", loop},
        {"garbage status", raw("HTTP/1.1 2OO OK\r\nContent-Length: 5\r\n\r\nhello")},
        {"negative length", raw("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello")},
        {"huge length", raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello")},
        {"no number", raw("HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello")},
        {"not http", raw("hello there\r\n\r\n")},
    };
    for (const auto& c : cases) {
        server_.SetOptions(c.options);
        Write(target_, partial);
        TProgressLog log;
        EXPECT_FALSE(Fetch(log)) << c.what;
        // What was fetched before stays for a later resume; nothing beyond the partial start
        // is taken as the file.
        const std::string kept = Read(target_);
        EXPECT_LE(kept.size(), content_.size()) << c.what;
        EXPECT_TRUE(kept == content_.substr(0, kept.size())) << c.what;
        EXPECT_GE(kept.size(), 7952u) << c.what;
    }
}

TEST_F(WebDownload, ServersThatBendTheRules) {
    HttpRoad();
    const std::string partial = content_.substr(0, 10000);
    TServerOptions ignoring;
    ignoring.ignoreRange = true;
    TServerOptions noHead;
    noHead.refuseHead = true;
    TServerOptions noLength;
    noLength.omitLength = true;
    TServerOptions moved;
    moved.redirects["/old.7zip"] = "/b/block.7zip";
    const struct {
        const char* what;
        TServerOptions options;
        const char* path;
        bool lastIs100;
    } cases[] = {
        {"Range ignored: written from the start", ignoring, "/b/block.7zip", true},
        {"HEAD refused: the GET's length", noHead, "/b/block.7zip", true},
        {"no length anywhere", noLength, "/b/block.7zip", false},
        {"redirected", moved, "/old.7zip", true},
    };
    for (const auto& c : cases) {
        server_.SetOptions(c.options);
        Write(target_, partial);
        TProgressLog log;
        ASSERT_TRUE(Fetch(log, true, c.path)) << c.what;
        EXPECT_TRUE(Read(target_) == content_) << c.what;
        EXPECT_EQ(log.percents.back() == 100, c.lastIs100) << c.what;
    }
}

TEST_F(WebDownload, PercentWrapsWithoutATotal) {
    HttpRoad();
    TServerOptions o;
    o.omitLength = true;
    server_.SetOptions(o);
    server_.SetFile("/big.bin", Pattern(3 << 20));
    TProgressLog log;
    ASSERT_TRUE(WebDownloadFile(server_.Url("/big.bin"), target_, "", "", "", "", false, log.Callback()));
    // Reports repeated while the transfer waits (the first one before any data) are left out.
    std::vector<int32_t> percents;
    for (size_t i = 0; i < log.percents.size(); ++i) {
        if (i > 0 && log.percents[i] == log.percents[i - 1] && log.texts[i] == log.texts[i - 1]) continue;
        if (log.texts[i].rfind("0 bytes", 0) == 0) continue;
        percents.push_back(log.percents[i]);
    }
    ASSERT_GT(percents.size(), 1u);
    for (size_t i = 0; i < percents.size(); ++i) EXPECT_EQ(percents[i], static_cast<int32_t>((i + 1) % 101));
    EXPECT_EQ(log.texts.back().find("%"), std::string::npos);
}

TEST_F(WebDownload, ProxyAndCredentialsOnTheHttpRoad) {
    HttpRoad();
    TServerOptions o;
    o.proxy = true;
    o.proxyUser = "pu";
    o.proxyPassword = "pp";
    o.user = "ann";
    o.password = "pw";
    server_.SetOptions(o);
    TProgressLog log;
    const std::string url = "http://ann:pw@media.invalid/b/block.7zip";
    EXPECT_FALSE(WebDownloadFile(url, target_, "127.0.0.1", std::to_string(server_.Port()), "pu", "wrong", false,
                                 log.Callback()));
    ASSERT_TRUE(WebDownloadFile(url, target_, "127.0.0.1", std::to_string(server_.Port()), "pu", "pp", false,
                                log.Callback()));
    EXPECT_TRUE(Read(target_) == content_);
    for (const auto& q : server_.Requests()) EXPECT_EQ(q.target.find("pw@"), std::string::npos) << q.target;
    for (const auto& t : log.texts) EXPECT_EQ(t.find("pw"), std::string::npos) << t;
}

TEST_F(WebDownload, ACancelEndsTheTransferWhileTheServerWaits) {
    // The server sends 20000 bytes and then waits for up to ten seconds before the rest: the
    // last report is repeated meanwhile, and a cancel given to a repeat ends the download
    // there, on both roads.
    ReceiveTimeoutSeconds = 0;
    for (const bool light : {true, false}) {
        SCOPED_TRACE(light ? "light road" : "HTTP road");
        if (!light) HttpRoad();
        TServerOptions o;
        o.holdAfter = 20000;
        server_.SetOptions(o);
        std::filesystem::remove(machine::ResolveAnsi(target_).host);
        std::vector<std::string> texts;
        const bool ok = WebDownloadFile(server_.Url("/b/block.7zip"), target_, "", "", "", "", true,
                                        [&](int32_t, const std::string& text) {
                                            const bool repeat = !texts.empty() && texts.back() == text;
                                            texts.push_back(text);
                                            return !repeat;
                                        });
        EXPECT_FALSE(ok);
        ASSERT_FALSE(texts.empty());
        EXPECT_NE(texts.back().find("20,000 bytes received"), std::string::npos) << texts.back();
        EXPECT_EQ(LightDownloadEnabled, light);
        // The HTTP road keeps what it received for a later resume; the light road keeps nothing.
        std::error_code ec;
        const auto kept = std::filesystem::file_size(machine::ResolveAnsi(target_).host, ec);
        EXPECT_EQ(ec ? 0u : kept, light ? 0u : 20000u);
    }
}

// The web cache's index meets a name that leads out of the machine: a link to a host file is
// refused as every write there is (the download still succeeds), a hard link to one gets a file
// of its own, written beside the name and renamed over it. The host file keeps its bytes.
TEST_F(WebDownload, TheCacheIndexIsNeverWrittenThroughALink) {
    TProgressLog log;
    ASSERT_TRUE(WebDownloadFile(server_.Url("/b/block.7zip"), target_, "", "", "", "", false, log.Callback()));
    ASSERT_TRUE(LightDownloadEnabled);
    const auto index = machine::ResolveAnsi(LastCacheFile()).host.parent_path().parent_path() / "cache-index.txt";
    ASSERT_TRUE(std::filesystem::is_regular_file(index));
    const auto host = machine_.root().parent_path() / "host.txt";
    const auto read = [](const std::filesystem::path& p) { return tvxtest::ReadBytes(p); };
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "link");
        std::ofstream(host) << "host file";
        std::filesystem::remove(index);
        if (hard)
            std::filesystem::create_hard_link(host, index);
        else
            std::filesystem::create_symlink(host, index);
        const std::string path = std::string("/b/") + (hard ? "hard" : "soft") + ".7zip";
        server_.SetFile(path, content_);
        ASSERT_TRUE(WebDownloadFile(server_.Url(path), target_, "", "", "", "", false, log.Callback()));
        EXPECT_EQ(read(host), "host file");
        EXPECT_EQ(std::filesystem::is_symlink(index), !hard);
        if (hard) {
            EXPECT_NE(read(index).find(path), std::string::npos) << read(index);
        }
    }
}

TEST_F(WebDownload, CredentialsInTheUrlOnTheLightRoad) {
    TServerOptions o;
    o.user = "ann";
    o.password = "pw";
    server_.SetOptions(o);
    const std::string url = "http://ann:pw@127.0.0.1:" + std::to_string(server_.Port()) + "/b/block.7zip";
    TProgressLog log;
    ASSERT_TRUE(WebDownloadFile(url, target_, "", "", "", "", false, log.Callback()));
    EXPECT_TRUE(LightDownloadEnabled);
    EXPECT_TRUE(Read(target_) == content_);
    // The cache's copy goes with its index line, which names the address without the password.
    const std::string copy = LastCacheFile();
    ASSERT_FALSE(copy.empty());
    const auto index = machine::ResolveAnsi(copy).host.parent_path().parent_path() / "cache-index.txt";
    const auto indexText = [&] { return tvxtest::ReadBytes(index); };
    EXPECT_NE(indexText().find("/b/block.7zip"), std::string::npos);
    DeleteLastCacheFile();
    EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(copy).host));
    EXPECT_EQ(indexText().find("/b/block.7zip"), std::string::npos) << indexText();
    for (const auto& q : server_.Requests()) EXPECT_EQ(q.target.find("pw"), std::string::npos) << q.target;
    for (const auto& t : log.texts) EXPECT_EQ(t.find("pw"), std::string::npos) << t;
    // The process-wide credentials are cleared after the download.
    EXPECT_FALSE(WebDownloadFile(server_.Url("/b/block.7zip"), target_, "", "", "", "", false, log.Callback()));
    // Without the entry point that sets them, the light road is not available: the HTTP road
    // takes the download, with the credentials in its own options.
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.push_back("wininet.dll!InternetSetOptionA"); });
    server_.ClearRequests();
    ASSERT_TRUE(WebDownloadFile(url, target_, "", "", "", "", false, log.Callback()));
    EXPECT_FALSE(LightDownloadEnabled);
    EXPECT_TRUE(Read(target_) == content_);
    ASSERT_FALSE(server_.Requests().empty());
    EXPECT_EQ(server_.Requests().front().method, "HEAD");
}

// A transfer given up by the watchdog (aborted while the server holds it) stays aborted when
// the next transfer starts, and the two keep their own counts.
TEST_F(WebDownload, AGivenUpTransferStaysAbortedWhileTheNextRuns) {
    HttpRoad();
    TServerOptions o;
    o.holdAfter = 20000;
    server_.SetOptions(o);
    std::mutex m;
    std::condition_variable reported;
    std::vector<std::string> firstTexts;
    auto first = std::async(std::launch::async, [&] {
        return WebDownloadFile(server_.Url("/b/block.7zip"), target_, "", "", "", "", false,
                               [&](int32_t, const std::string& text) {
                                   std::lock_guard g(m);
                                   firstTexts.push_back(text);
                                   reported.notify_all();
                                   return true;
                               });
    });
    {
        std::unique_lock g(m);
        ASSERT_TRUE(reported.wait_for(g, std::chrono::seconds(30), [&] {
            return !firstTexts.empty() && firstTexts.back().find("20,000") != std::string::npos;
        }));
    }
    AbortWebDownload();
    ResetWebDownloadAbort();
    http::test::TTestServer other;
    other.SetFile("/b/other.7zip", Pattern(30000, 3));
    TProgressLog log;
    EXPECT_TRUE(WebDownloadFile(other.Url("/b/other.7zip"), "C:\\Cache\\other.7zip", "", "", "", "", false,
                                log.Callback()));
    EXPECT_TRUE(Read("C:\\Cache\\other.7zip") == Pattern(30000, 3));
    ASSERT_FALSE(log.texts.empty());
    EXPECT_NE(log.texts.back().find("30,000"), std::string::npos) << log.texts.back();
    EXPECT_FALSE(first.get());
    std::lock_guard g(m);
    for (const std::string& text : firstTexts) EXPECT_EQ(text.find("30,000"), std::string::npos) << text;
    EXPECT_NE(firstTexts.back().find("20,000"), std::string::npos) << firstTexts.back();
}

TEST_F(WebDownload, CancelAndAbort) {
    HttpRoad();
    Write(target_, content_.substr(0, 10000));
    TProgressLog log;
    log.cancelAfter = 1;
    EXPECT_FALSE(Fetch(log));
    EXPECT_EQ(log.percents.size(), 1u);
    AbortWebDownload();
    TProgressLog none;
    EXPECT_FALSE(Fetch(none));
    EXPECT_TRUE(none.percents.empty());
    ResetWebDownloadAbort();
    EXPECT_TRUE(Fetch(none));
}

}  // namespace
