// An HTTP(S) server for tests, on 127.0.0.1 with a port the system picks. It serves files
// the test gives it, with HEAD and Range, and switches that make it misbehave the ways a
// download must survive. One connection at a time; every reply closes its connection.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http::test {

struct TSeenRequest {
    std::string method;
    std::string target;                         // as on the request line
    std::map<std::string, std::string> headers;  // names in lower case
};

struct TServerOptions {
    bool omitLength = false;   // no Content-Length on any reply
    bool ignoreRange = false;  // a Range request gets the whole file with 200
    bool refuseHead = false;   // HEAD answers 405
    int32_t headStatus = 0;    // HEAD answers this status (0: normal)
    int32_t getStatus = 0;     // GET answers this status with a short page (0: normal)
    // The page of getStatus never ends: it streams (one byte every trickleMs, else a kilobyte
    // at a time) until the client hangs up, at most a minute; announcing pageLength bytes
    // (-1: no length).
    bool endlessPage = false;
    int64_t pageLength = -1;
    int64_t dropAfter = -1;    // the body of a GET stops after this many bytes (connection dropped)
    int64_t extraBytes = 0;    // a GET sends this many bytes more than HEAD announced, delimited by the close
    int64_t rangeShift = 0;    // a 206 starts this many bytes after the requested offset
    // A GET's body pauses after this many bytes until the client hangs up (at most holdMs),
    // then the rest follows; for the first holdCount GETs (0: every one).
    int64_t holdAfter = -1;
    int32_t holdCount = 0;
    int32_t holdMs = 10000;
    // A GET's body comes one byte at a time, this many milliseconds apart, until it is all
    // sent or the client hangs up (0: at once).
    int32_t trickleMs = 0;
    // Replies carry ETag and Last-Modified; a GET whose If-None-Match names the file's
    // current ETag is answered 304.
    bool validators = false;
    std::string user, password;           // basic authentication required when set
    bool proxy = false;                   // requests must come in proxy form ("GET http://...")
    std::string proxyUser, proxyPassword;  // Proxy-Authorization required when set
    std::map<std::string, std::string> redirects;  // path -> Location (302)
    std::map<std::string, std::string> raw;        // path -> the whole reply, sent as it is
};

class TTestServer {
public:
    // Plain HTTP; with a certificate and key (PEM files) HTTPS.
    TTestServer();
    TTestServer(const std::string& certFile, const std::string& keyFile);
    ~TTestServer();
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT" (https for a TLS server) followed by the path.
    std::string Url(const std::string& path) const;

    void SetFile(const std::string& path, std::string content);
    // Read and changed under the server's lock.
    void SetOptions(const TServerOptions& options);
    TServerOptions Options();
    std::vector<TSeenRequest> Requests();
    void ClearRequests();

private:
    void Run();
    void Serve(int fd);

    std::string cert_, key_;
    void* ctx_ = nullptr;  // SSL_CTX of a TLS server
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex m_;  // guards files_, options_, requests_, holds_
    std::map<std::string, std::string> files_;
    TServerOptions options_;
    std::vector<TSeenRequest> requests_;
    int32_t holds_ = 0;  // GET replies that paused so far
    std::thread thread_;
};

// Makes a self-signed certificate for 127.0.0.1 with openssl; false when that fails.
bool MakeCertificate(const std::string& certFile, const std::string& keyFile);

}  // namespace http::test
