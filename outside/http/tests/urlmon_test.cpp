// The URL download entry points of the Win32 layer, against the test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "TestServer.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "tvxtest/files.h"
#include "win32/library.h"
#include "win32/registry.h"
#include "win32/urlmon.h"

namespace {

class TRecorder : public IBindStatusCallback {
public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT OnStartBinding(DWORD, void*) override {
        started = true;
        return 0;
    }
    HRESULT OnLowResource(DWORD) override { return 0; }
    HRESULT OnProgress(ULONG progress, ULONG maximum, ULONG code, LPCWSTR text) override {
        codes.push_back(code);
        last = progress;
        lastMax = maximum;
        if (code == 14)
            for (const char16_t* p = text; p && *p; ++p) cacheName.push_back(static_cast<char>(*p));
        return code == abortAt ? kE_ABORT : 0;
    }
    HRESULT OnStopBinding(HRESULT result, LPCWSTR) override {
        stopped = result;
        return 0;
    }
    bool started = false;
    HRESULT stopped = 1;
    std::vector<ULONG> codes;
    ULONG last = 0, lastMax = 0, abortAt = 99;
    std::string cacheName;
};

std::string HostText(const std::string& windowsPath) {
    std::ifstream in(machine::ResolveAnsi(windowsPath).host, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class UrlDownload : public machine::test::MachineTest {
protected:
    void SetUp() override { server_.SetFile("/pkg/block.7zip", std::string(5000, 'z')); }
    http::test::TTestServer server_;
};

TEST_F(UrlDownload, ToTheCacheWithEveryStatus) {
    TRecorder rec;
    char name[260] = {};
    ASSERT_EQ(URLDownloadToCacheFileA(nullptr, server_.Url("/pkg/block.7zip").c_str(), name, sizeof name, 0, &rec), 0);
    EXPECT_TRUE(rec.started);
    EXPECT_EQ(rec.stopped, 0);
    EXPECT_EQ(std::string(name), rec.cacheName);
    EXPECT_EQ(std::string(name).rfind(win32::InternetCacheFolder(), 0), 0u) << name;
    EXPECT_NE(std::string(name).find("block[1].7zip"), std::string::npos) << name;
    EXPECT_EQ(HostText(name), std::string(5000, 'z'));
    const std::vector<ULONG> head(rec.codes.begin(), rec.codes.begin() + 3);
    EXPECT_EQ(head, (std::vector<ULONG>{1, 2, 11}));
    EXPECT_EQ(rec.codes.back(), 6u);
    EXPECT_EQ(rec.last, 5000u);
    EXPECT_EQ(rec.lastMax, 5000u);
    for (ULONG c : {4u, 5u, 14u}) EXPECT_NE(std::find(rec.codes.begin(), rec.codes.end(), c), rec.codes.end()) << c;
    // A second download gets a name of its own, and the copy it replaces goes.
    const std::string first = name;
    ASSERT_EQ(URLDownloadToCacheFileA(nullptr, server_.Url("/pkg/block.7zip").c_str(), name, sizeof name, 0, nullptr), 0);
    EXPECT_NE(std::string(name).find("block[2].7zip"), std::string::npos) << name;
    EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(first).host));
}

TEST_F(UrlDownload, ACurrentCachedCopyIsUsedAgain) {
    http::test::TServerOptions o;
    o.validators = true;
    server_.SetOptions(o);
    const std::string url = server_.Url("/pkg/block.7zip");
    const auto fetch = [&](TRecorder& rec) {
        char name[260] = {};
        EXPECT_EQ(URLDownloadToCacheFileA(nullptr, url.c_str(), name, sizeof name, 0, &rec), 0);
        return std::string(name);
    };
    const auto has = [](const TRecorder& rec, ULONG code) {
        return std::find(rec.codes.begin(), rec.codes.end(), code) != rec.codes.end();
    };
    const auto asked = [&] { return server_.Requests().back().headers.count("if-none-match") > 0; };
    TRecorder first;
    const std::string one = fetch(first);
    EXPECT_FALSE(has(first, 10));
    EXPECT_FALSE(asked());

    TRecorder second;
    EXPECT_EQ(fetch(second), one);
    EXPECT_TRUE(asked());
    EXPECT_TRUE(has(second, 10));
    EXPECT_EQ(second.cacheName, one);
    EXPECT_EQ(second.codes.back(), 6u);
    EXPECT_EQ(second.last, 5000u);
    EXPECT_EQ(HostText(one), std::string(5000, 'z'));

    // Changed on the server: the new copy replaces the old one.
    server_.SetFile("/pkg/block.7zip", std::string(6000, 'y'));
    TRecorder third;
    const std::string three = fetch(third);
    EXPECT_NE(three, one);
    EXPECT_FALSE(has(third, 10));
    EXPECT_EQ(HostText(three), std::string(6000, 'y'));
    EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(one).host));

    // A cached copy that is gone is not asked for.
    std::filesystem::remove(machine::ResolveAnsi(three).host);
    TRecorder fourth;
    const std::string four = fetch(fourth);
    EXPECT_EQ(HostText(four), std::string(6000, 'y'));
    EXPECT_FALSE(asked());
    EXPECT_FALSE(has(fourth, 10));

    // Deleting the cache entry takes its file and its index line: the next download asks for
    // no copy.
    EXPECT_TRUE(DeleteUrlCacheEntryA(url.c_str()));
    EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(four).host));
    EXPECT_FALSE(DeleteUrlCacheEntryA(url.c_str()));
    TRecorder fifth;
    fetch(fifth);
    EXPECT_FALSE(asked());

    // A URL that carries a password is not written down anywhere on the machine.
    const std::string secret = "http://ann:S3cretPw@127.0.0.1:" + std::to_string(server_.Port()) + "/pkg/block.7zip";
    char name[260] = {};
    ASSERT_EQ(URLDownloadToCacheFileA(nullptr, secret.c_str(), name, sizeof name, 0, nullptr), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(machine_.root())) {
        if (!e.is_regular_file()) continue;
        const std::string text = tvxtest::ReadBytes(e.path());
        EXPECT_EQ(text.find("S3cretPw"), std::string::npos) << e.path();
    }
}

TEST_F(UrlDownload, FailuresLeaveNoFile) {
    const std::string target = "C:\\Down\\x.bin";
    const struct {
        const char* what;
        http::test::TServerOptions options;
        std::string path;
        ULONG abortAt;
        HRESULT expected;
    } cases[] = {
        {"missing", {}, "/none", 99, kINET_E_RESOURCE_NOT_FOUND},
        {"cancel", {}, "/pkg/block.7zip", 5, kE_ABORT},
        {"cancel before data", {}, "/pkg/block.7zip", 2, kE_ABORT},
        {"dropped", [] {
             http::test::TServerOptions o;
             o.dropAfter = 100;
             return o;
         }(),
         "/pkg/block.7zip", 99, kINET_E_DOWNLOAD_FAILURE},
    };
    for (const auto& c : cases) {
        server_.SetOptions(c.options);
        TRecorder rec;
        rec.abortAt = c.abortAt;
        EXPECT_EQ(URLDownloadToFileA(nullptr, server_.Url(c.path).c_str(), target.c_str(), 0, &rec), c.expected)
            << c.what;
        EXPECT_EQ(rec.stopped, c.expected) << c.what;
        EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(target).host)) << c.what;
    }
}

TEST_F(UrlDownload, ABodyLargerThanTheDriveIsRefusedBeforeItsFirstByte) {
    // The drive has 4,000 bytes free; the server announces 5,000 (or 10^12 and sends a few).
    machine::UpdateProfile([](machine::Profile& p) { p.drive_free['C'] = 4000; });
    http::test::TServerOptions o;
    o.raw["/huge"] = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nhello";
    server_.SetOptions(o);
    for (const char* path : {"/pkg/block.7zip", "/huge"}) {
        SCOPED_TRACE(path);
        TRecorder rec;
        char name[260] = {};
        EXPECT_EQ(URLDownloadToCacheFileA(nullptr, server_.Url(path).c_str(), name, sizeof name, 0, &rec), kE_DISK_FULL);
        EXPECT_EQ(rec.stopped, kE_DISK_FULL);
        EXPECT_EQ(std::find(rec.codes.begin(), rec.codes.end(), 4u), rec.codes.end()) << "no data began";
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 machine::ResolveAnsi(win32::InternetCacheFolder()).host, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            EXPECT_FALSE(it->is_regular_file()) << it->path();
    }
}

TEST_F(UrlDownload, AWaitingTransferStillHearsTheCaller) {
    // The server sends 1000 bytes and then waits: the last status is repeated meanwhile, and
    // the caller's E_ABORT to a repeat ends the download at once.
    http::test::TServerOptions o;
    o.holdAfter = 1000;
    server_.SetOptions(o);
    struct TStopOnRepeat final : TRecorder {
        HRESULT OnProgress(ULONG progress, ULONG maximum, ULONG code, LPCWSTR text) override {
            TRecorder::OnProgress(progress, maximum, code, text);
            if (code != 5 || progress != 1000) return 0;
            return ++seen > 1 ? kE_ABORT : 0;
        }
        int seen = 0;
    } rec;
    const std::string target = "C:\\Down\\held.bin";
    EXPECT_EQ(URLDownloadToFileA(nullptr, server_.Url("/pkg/block.7zip").c_str(), target.c_str(), 0, &rec), kE_ABORT);
    EXPECT_EQ(rec.stopped, kE_ABORT);
    EXPECT_EQ(rec.last, 1000u);
    EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(target).host));
}

TEST_F(UrlDownload, TheUsersReceiveTimeoutIsTheStallLimit) {
    // One second without data ends the transfer; the server would send the rest after five.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              0);
    const DWORD ms = 1000;
    RegSetValueExA(key, "ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    RegCloseKey(key);
    http::test::TServerOptions o;
    o.holdAfter = 1000;
    o.holdMs = 5000;
    server_.SetOptions(o);
    TRecorder rec;
    const std::string target = "C:\\Down\\slow.bin";
    EXPECT_EQ(URLDownloadToFileA(nullptr, server_.Url("/pkg/block.7zip").c_str(), target.c_str(), 0, &rec),
              kINET_E_CONNECTION_TIMEOUT);
    EXPECT_EQ(rec.last, 1000u);
    EXPECT_FALSE(std::filesystem::exists(machine::ResolveAnsi(target).host));
}

TEST_F(UrlDownload, ProcessWideCredentialsAndNamedEntryPoints) {
    http::test::TServerOptions o;
    o.user = "u";
    o.password = "p";
    server_.SetOptions(o);
    const std::string target = "C:\\Down\\y.bin";
    EXPECT_NE(URLDownloadToFileA(nullptr, server_.Url("/pkg/block.7zip").c_str(), target.c_str(), 0, nullptr), 0);
    HMODULE wininet = LoadLibraryA("wininet.dll");
    ASSERT_NE(wininet, nullptr);
    auto set = reinterpret_cast<decltype(&InternetSetOptionA)>(GetProcAddress(wininet, "InternetSetOptionA"));
    ASSERT_NE(set, nullptr);
    char user[] = "u", password[] = "p";
    EXPECT_TRUE(set(nullptr, INTERNET_OPTION_USERNAME, user, 1));
    EXPECT_TRUE(set(nullptr, INTERNET_OPTION_PASSWORD, password, 1));
    EXPECT_EQ(URLDownloadToFileA(nullptr, server_.Url("/pkg/block.7zip").c_str(), target.c_str(), 0, nullptr), 0);
    EXPECT_TRUE(set(nullptr, INTERNET_OPTION_USERNAME, nullptr, 0));
    EXPECT_TRUE(set(nullptr, INTERNET_OPTION_PASSWORD, nullptr, 0));
    EXPECT_FALSE(set(nullptr, 3, user, 1));

    HMODULE urlmon = LoadLibraryA("urlmon.dll");
    ASSERT_NE(urlmon, nullptr);
    EXPECT_NE(GetProcAddress(urlmon, "URLDownloadToCacheFileA"), nullptr);
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.push_back("urlmon.dll!URLDownloadToCacheFileA"); });
    EXPECT_EQ(GetProcAddress(urlmon, "URLDownloadToCacheFileA"), nullptr);
    EXPECT_NE(GetProcAddress(urlmon, "URLDownloadToFileA"), nullptr);
}

}  // namespace
