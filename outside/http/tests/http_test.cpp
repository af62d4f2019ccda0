/*
 * Checks the reply parsers on literal lines and then the client against live servers on the
 * loopback address. The client tests go through Fetch, which collects the body while http::Perform
 * runs, and compare the result with what the server was told to send. Server switches provoke the
 * faults, and the server's record of requests shows what the client really sent. A failed transfer
 * and a complete reply with an error status are kept apart throughout.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "TestServer.h"
#include "http/http.h"
#include "machine/testing.h"
#include "win32/urlmon.h"

namespace {

using http::test::TServerOptions;
using http::test::TTestServer;

// Makes content in which a wrong offset shows. The i / 13 term stretches the repeat from 26 bytes
// to 169, and 7952, the range start used below, is no multiple of that.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

struct TFetch {
    http::TResult result;
    std::string body;
};

// Works on its own copy of the request and replaces onData, so a test that needs its own handler
// calls Perform directly. The lambda refers to f, which is sound because Perform has finished
// before f is returned.
TFetch Fetch(http::TRequest r) {
    TFetch f;
    r.onData = [&f](const char* d, size_t n) {
        f.body.append(d, n);
        return true;
    };
    f.result = http::Perform(r);
    return f;
}

TEST(HttpReplyParse, StatusLines) {
    const struct {
        const char* line;
        int32_t status;  // 0: not a status line
    } cases[] = {
        {"HTTP/1.1 200 OK", 200},         {"HTTP/1.0 206 Partial Content\r\n", 206},
        {"HTTP/2 404", 404},              {"HTTP/1.1 99 Low", 0},
        {"HTTP/1.1 600 High", 0},         {"HTTP/1.1 2000 OK", 0},
        {"HTTP/1.1  200 OK", 0},          {"HTTX/1.1 200 OK", 0},
        {"HTTP/1.1 2x0 OK", 0},           {"", 0},
        {"HTTP/", 0},                     {"HTTP/1.1.1.1 200 OK", 0},
    };
    for (const auto& c : cases) {
        // 0 can stand for "no status", since the parser accepts nothing below 100.
        const auto s = http::ParseStatusLine(c.line);
        EXPECT_EQ(s.value_or(0), c.status) << c.line;
    }
}

TEST(HttpReplyParse, LengthsAndRanges) {
    EXPECT_EQ(http::ParseByteCount(" 1234 ").value_or(-1), 1234);
    // The run of nines exceeds the parser's limit and must be refused, not wrapped into some other
    // number.
    for (const char* bad : {"-5", "", "12a", "+3", "99999999999999999999", "0x10", "1 2"})
        EXPECT_FALSE(http::ParseByteCount(bad)) << bad;
    const auto r = http::ParseContentRange("bytes 10-99/100");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 10);
    EXPECT_EQ(r->last, 99);
    EXPECT_EQ(r->total, 100);
    EXPECT_EQ(http::ParseContentRange("bytes 0-4/*")->total, -1);
    // In "bytes -1/2" the text before the dash is empty, and in "bytes 0-100/100" the last
    // position lies one past the end.
    for (const char* bad : {"bytes 10-5/100", "bytes 0-100/100", "items 0-1/2", "bytes -1/2", "bytes 0-1", "bytes */10"})
        EXPECT_FALSE(http::ParseContentRange(bad)) << bad;
}

// Two replies in a row, as a followed redirect produces them. The Location and the length of 0
// from the first must be gone once the second status line has been fed.
TEST(HttpReplyParse, HeadersDescribeTheLastReply) {
    http::TReplyHeaders h;
    for (const char* line : {"HTTP/1.1 302 Found", "Location: /b", "Content-Length: 0", "", "HTTP/1.1 206 Partial",
                             "content-length:  50", "Content-Range: bytes 50-99/100"})
        h.Feed(line);
    EXPECT_EQ(h.Status(), 206);
    EXPECT_EQ(h.ContentLength().value_or(-1), 50);
    ASSERT_TRUE(h.ContentRange());
    EXPECT_EQ(h.ContentRange()->first, 50);
    EXPECT_TRUE(h.Location().empty());
    EXPECT_FALSE(h.Bad());

    // The first three pairs fail on the header value. The last two have no usable status line, so
    // even a well-formed length cannot rescue them.
    const char* badReplies[][2] = {{"HTTP/1.1 200 OK", "Content-Length: -1"},
                                   {"HTTP/1.1 200 OK", "Content-Length: lots"},
                                   {"HTTP/1.1 206 OK", "Content-Range: bytes 9-1/10"},
                                   {"garbage", "Content-Length: 5"},
                                   {"HTTP/1.1 OK", "Content-Length: 5"}};
    for (const auto& lines : badReplies) {
        http::TReplyHeaders b;
        b.Feed(lines[0]);
        b.Feed(lines[1]);
        EXPECT_TRUE(b.Bad()) << lines[0] << " / " << lines[1];
    }
    // Contradicting lengths must leave no length behind, so that a caller cannot pick either one.
    http::TReplyHeaders twice;
    for (const char* line : {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6"}) twice.Feed(line);
    EXPECT_TRUE(twice.Bad());
    EXPECT_FALSE(twice.ContentLength());
}

// googletest builds a new fixture for each test, so options, recorded requests and the pause count
// do not carry over.
class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        content_ = Pattern(10000);
        server_.SetFile("/f.bin", content_);
    }
    http::TRequest Get(const std::string& path) {
        http::TRequest r;
        r.url = server_.Url(path);
        return r;
    }
    TTestServer server_;
    std::string content_;
};

TEST_F(HttpClient, HeadGetAndRange) {
    http::TRequest head = Get("/f.bin");
    head.head = true;
    const TFetch h = Fetch(head);
    EXPECT_TRUE(h.result.transferOk);
    EXPECT_EQ(h.result.Status(), 200);
    EXPECT_EQ(h.result.headers.ContentLength().value_or(-1), 10000);
    EXPECT_TRUE(h.body.empty());

    const TFetch g = Fetch(Get("/f.bin"));
    EXPECT_TRUE(g.result.transferOk);
    EXPECT_EQ(g.body, content_);

    http::TRequest ranged = Get("/f.bin");
    // 7952 of 10000 leaves 2048 bytes for the 206 reply.
    ranged.rangeStart = 7952;
    const TFetch r = Fetch(ranged);
    EXPECT_EQ(r.result.Status(), 206);
    EXPECT_EQ(r.body, content_.substr(7952));
    ASSERT_TRUE(r.result.headers.ContentRange());
    EXPECT_EQ(r.result.headers.ContentRange()->first, 7952);
    EXPECT_EQ(server_.Requests().back().headers["range"], "bytes=7952-");
    EXPECT_EQ(server_.Requests().back().headers["user-agent"], "Mozilla/3.0 (compatible)");

    const TFetch missing = Fetch(Get("/none"));
    // An error page that arrives whole is a good transfer; the 404 shows up in the status alone.
    EXPECT_TRUE(missing.result.transferOk);
    EXPECT_EQ(missing.result.Status(), 404);
}

TEST_F(HttpClient, TransferFaultsFail) {
    TServerOptions o;
    o.dropAfter = 3000;
    server_.SetOptions(o);
    TFetch dropped = Fetch(Get("/f.bin"));
    EXPECT_FALSE(dropped.result.transferOk);
    // The bytes that came before the break have still been handed to onData, so a caller can hold
    // a partial body after a failure.
    EXPECT_EQ(dropped.body.size(), 3000u);
    EXPECT_FALSE(dropped.result.error.empty());

    o = {};
    // The path redirects to itself, so it is the client's redirect limit that ends this transfer.
    o.redirects["/loop"] = "/loop";
    server_.SetOptions(o);
    EXPECT_FALSE(Fetch(Get("/loop")).result.transferOk);

    o = {};
    // The scheme is refused for redirects, so the transfer fails without an FTP server being
    // needed.
    o.redirects["/ftp"] = "ftp://127.0.0.1/x";
    server_.SetOptions(o);
    EXPECT_FALSE(Fetch(Get("/ftp")).result.transferOk);

    // Nobody listens on a port of a closed server.
    uint16_t port = 0;
    {
        TTestServer gone;
        port = gone.Port();
    }
    http::TRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
    EXPECT_FALSE(Fetch(r).result.transferOk);
}

TEST_F(HttpClient, TheStallLimitEndsASilentReply) {
    // Headers, then nothing: the stall limit ends the transfer as timed out. Without a limit
    // the transfer would wait for the server's own end of the pause (ten seconds).
    TServerOptions o;
    // 0 is below the body size, so the pause begins after the headers and before the first body
    // byte.
    o.holdAfter = 0;
    server_.SetOptions(o);
    http::TRequest r = Get("/f.bin");
    r.stallSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    const TFetch f = Fetch(r);
    // Five seconds lie between the one-second stall limit and the server's ten-second pause, so
    // passing shows that the client gave up first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(f.result.transferOk);
    EXPECT_TRUE(f.result.timedOut);
    EXPECT_FALSE(f.result.aborted);
    // The headers arrived before the stall, so the status is known although the transfer failed.
    EXPECT_EQ(f.result.Status(), 200);
}

TEST_F(HttpClient, AbortStopsTheTransfer) {
    http::TRequest r = Get("/f.bin");
    size_t seen = 0;
    r.onData = [&seen](const char*, size_t n) {
        seen += n;
        // Refusing the first chunk is enough: seen is above zero, yet the result is aborted and
        // not merely failed.
        return false;
    };
    const http::TResult res = http::Perform(r);
    EXPECT_FALSE(res.transferOk);
    EXPECT_TRUE(res.aborted);
    EXPECT_GT(seen, 0u);

    http::TRequest polled = Get("/f.bin");
    // True from the start, so the transfer stops before onData gets a byte, whether the progress
    // or the body callback asks first.
    polled.abortRequested = [] { return true; };
    const TFetch p = Fetch(polled);
    EXPECT_TRUE(p.result.aborted);
    EXPECT_TRUE(p.body.empty());
}

TEST_F(HttpClient, RedirectsKeepCredentialsWithTheirHost) {
    TTestServer other;
    other.SetFile("/f.bin", content_);
    TServerOptions o;
    o.redirects["/away"] = other.Url("/f.bin");
    o.redirects["/here"] = "/f.bin";
    server_.SetOptions(o);

    http::TRequest r = Get("/away");
    r.user = "ann";
    r.password = "s3cret";
    const TFetch f = Fetch(r);
    EXPECT_TRUE(f.result.transferOk);
    EXPECT_EQ(f.result.Status(), 200);
    EXPECT_EQ(f.body, content_);
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].headers.count("authorization"), 0u);

    // Now the first server demands the password itself. The redirect to "/here" stays on it, so
    // the credentials have to be sent again after the redirect for the body to arrive.
    o.user = "ann";
    o.password = "s3cret";
    server_.SetOptions(o);
    server_.ClearRequests();
    r.url = server_.Url("/here");
    EXPECT_EQ(Fetch(r).body, content_);
    for (const auto& seen : server_.Requests()) EXPECT_EQ(seen.target.find("s3cret"), std::string::npos);
    // The refusal comes back as an ordinary reply with status 401.
    r.password = "wrong";
    EXPECT_EQ(Fetch(r).result.Status(), 401);
}

TEST_F(HttpClient, ProxyFromTheArgumentsOnly) {
    TServerOptions o;
    o.proxy = true;
    o.proxyUser = "pu";
    o.proxyPassword = "pp";
    server_.SetOptions(o);
    // The host's proxy variables name nothing that answers; they must not be used.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    // The server insists on proxy form, so its 400 shows that the request reached it directly and
    // that the variables were ignored.
    http::TRequest direct;
    direct.url = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/f.bin";
    EXPECT_EQ(Fetch(direct).result.Status(), 400);  // came straight, not in proxy form

    http::TRequest r;
    // Names under .invalid do not resolve, so a 200 proves that the client left the host name to
    // the proxy.
    r.url = "http://files.invalid/f.bin";
    r.proxyServer = "127.0.0.1";
    r.proxyPort = std::to_string(server_.Port());
    r.proxyUser = "pu";
    r.proxyPassword = "pp";
    const TFetch f = Fetch(r);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(f.result.Status(), 200);
    EXPECT_EQ(f.body, content_);
    // The full URL in the request line is what marks proxy form.
    EXPECT_EQ(server_.Requests().back().target, "http://files.invalid/f.bin");
    r.proxyPassword = "bad";
    EXPECT_EQ(Fetch(r).result.Status(), 407);
}

TEST(HttpsClient, TrustedRootsDecide) {
    machine::test::ScopedMachine machine;
    // The process id keeps test runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("tvx-https-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    ASSERT_TRUE(http::test::MakeCertificate(cert, key));
    TTestServer server(cert, key);
    server.SetFile("/s.txt", "secure");
    http::TRequest r;
    r.url = server.Url("/s.txt");
    // The same request is sent before and after the certificate joins the trusted roots, so
    // nothing but that folder can explain the different outcome.
    const TFetch untrusted = Fetch(r);
    EXPECT_FALSE(untrusted.result.transferOk);
    // The certificate is checked during the handshake, before a request is sent, so no content may
    // have arrived.
    EXPECT_TRUE(untrusted.body.empty());
    std::filesystem::create_directories(win32::TrustedRootsFolder());
    // The certificate is self-signed and so acts as its own root. The next Fetch has to notice it,
    // which means the roots may not be settled once by the first call.
    std::filesystem::copy_file(cert, win32::TrustedRootsFolder() / "test.pem");
    const TFetch trusted = Fetch(r);
    EXPECT_TRUE(trusted.result.transferOk) << trusted.result.error;
    EXPECT_EQ(trusted.body, "secure");
    // The right certificate for another name is refused.
    r.url = "https://localhost:" + std::to_string(server.Port()) + "/s.txt";
    EXPECT_FALSE(Fetch(r).result.transferOk);
    std::filesystem::remove_all(dir);
}

}  // namespace
