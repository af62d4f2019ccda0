/*
 * Serves scripted HTTP or HTTPS replies to tests from one background thread. The constructor has
 * the socket listening before the thread starts, so a client may connect as soon as it returns.
 * Run waits for a connection or a wake byte and hands the connection to Serve, which answers one
 * request before the next is accepted. Serve records the request, copies the options and works
 * through its checks in a fixed order, where the first that applies decides the reply. Test code
 * changes files and options under the mutex that Serve takes, and the destructor wakes and joins
 * the thread.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cctype>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace http::test {

namespace {

// Turns three bytes into four characters and pads the rest with '='. "pu:pp" becomes "cHU6" for
// the first three bytes and "cHA=" for the last two. The uint8_t casts keep bytes above 127 from
// being sign-extended into the neighbouring bits.
std::string Base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as an addition because in.size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A connection, plain or TLS.
class TConn {
public:
    // Takes over fd and closes it in the destructor. With a context the TLS handshake runs right
    // here, and the caller has to check Ok() before reading or writing.
    TConn(int fd, SSL_CTX* ctx) : fd_(fd) {
        if (ctx) {
            ssl_ = SSL_new(ctx);
            SSL_set_fd(ssl_, fd);
            ok_ = SSL_accept(ssl_) == 1;
        }
    }
    ~TConn() {
        if (ssl_) {
            // A closing message makes sense only after a finished handshake. SSL_free leaves a
            // descriptor given through SSL_set_fd open, so it is closed separately.
            if (ok_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    bool Ok() const { return ok_; }
    // Zero or a negative result means end, error or timeout; Serve treats them alike and gives up.
    ssize_t Read(char* buf, size_t n) {
        if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
        return ::recv(fd_, buf, n, 0);
    }
    // Loops because a single send may take just part of the text. False means the connection is no
    // longer usable, and part of the text may already be out.
    bool Write(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t w = ssl_ ? SSL_write(ssl_, s.data() + done, static_cast<int>(s.size() - done))
                                   : ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
};

// Builds the status line and headers up to the blank line; a body is appended by the caller.
// Connection: close matches Serve, which answers one request per connection.
std::string Reply(int32_t status, const std::string& reason, const std::vector<std::string>& headers) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& h : headers) r += h + "\r\n";
    return r + "Connection: close\r\n\r\n";
}

}  // namespace

TTestServer::TTestServer() : TTestServer("", "") {}

TTestServer::TTestServer(const std::string& certFile, const std::string& keyFile) : cert_(certFile), key_(keyFile) {
    // A client that hangs up mid-reply must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // Without a certificate ctx_ stays null, which is how Url and Serve know the server speaks
    // plain HTTP.
    if (!cert_.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (ctx) SSL_CTX_free(ctx);
            throw std::runtime_error("test server: certificate not usable");
        }
        ctx_ = ctx;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
        throw std::runtime_error("test server: cannot listen");
    // bind was given port 0, so the number the system chose has to be read back from the socket.
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("test server: no pipe");
    // Started last, because Run uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { Run(); });
}

// The byte in the pipe ends Run's wait. The join comes before the closes, since the thread still
// polls these descriptors, and it waits for a reply in progress to finish.
TTestServer::~TTestServer() {
    const char c = 'x';
    [[maybe_unused]] const ssize_t w = ::write(wake_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TTestServer::Url(const std::string& path) const {
    return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void TTestServer::SetFile(const std::string& path, std::string content) {
    std::lock_guard g(m_);
    files_[path] = std::move(content);
}

// Replaces the whole set of switches. A reply already under way keeps the copy it took, and the
// count of paused replies is not reset.
void TTestServer::SetOptions(const TServerOptions& options) {
    std::lock_guard g(m_);
    options_ = options;
}

TServerOptions TTestServer::Options() {
    std::lock_guard g(m_);
    return options_;
}

// Returns a copy. Serve records a request before answering it, so a client that has its reply will
// find its request here.
std::vector<TSeenRequest> TTestServer::Requests() {
    std::lock_guard g(m_);
    return requests_;
}

void TTestServer::ClearRequests() {
    std::lock_guard g(m_);
    requests_.clear();
}

void TTestServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before the listening socket, so that a waiting connection cannot delay the
        // shutdown.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) Serve(fd);
    }
}

void TTestServer::Serve(int fd) {
    // A silent client would otherwise block the server's one thread. The limit is set before TConn
    // is built, so it covers reads in the TLS handshake too.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    TConn conn(fd, static_cast<SSL_CTX*>(ctx_));
    if (!conn.Ok()) return;
    std::string in;
    char buf[4096];
    // Reads up to the blank line that ends the headers. The size check stops a client that never
    // sends one.
    while (in.find("\r\n\r\n") == std::string::npos && in.size() < 65536) {
        const ssize_t n = conn.Read(buf, sizeof buf);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
    }
    TSeenRequest req;
    size_t pos = in.find("\r\n");
    {
        const std::string line = in.substr(0, pos);
        // The first and last space enclose the target: "GET /f.bin HTTP/1.1" gives "GET" and
        // "/f.bin". With a single space b equals a and the request is dropped.
        const size_t a = line.find(' '), b = line.rfind(' ');
        if (a == std::string::npos || b <= a) return;
        req.method = line.substr(0, a);
        req.target = line.substr(a + 1, b - a - 1);
    }
    while (true) {
        const size_t start = pos + 2;
        pos = in.find("\r\n", start);
        // An empty line, where the next line end sits right at start, closes the header block.
        if (pos == std::string::npos || pos == start) break;
        const std::string line = in.substr(start, pos - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a value of spaces alone the search returns npos, and the erase then clears the whole
        // string.
        value.erase(0, value.find_first_not_of(' '));
        req.headers[Lower(line.substr(0, colon))] = value;
    }
    TServerOptions o;
    std::string path = req.target;
    {
        // The options are copied so that one reply sees the same switches throughout, even if the
        // test changes them meanwhile.
        std::lock_guard g(m_);
        requests_.push_back(req);
        o = options_;
    }
    if (path.rfind("http://", 0) == 0) {
        const size_t slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    } else if (o.proxy) {
        conn.Write(Reply(400, "Bad Request", {"Content-Length: 0"}));
        return;
    }
    // The proxy's password is checked before the file server's, so 407 comes before 401. A missing
    // header reads as an empty string and fails the comparison.
    if (o.proxy && !o.proxyUser.empty() &&
        req.headers["proxy-authorization"] != "Basic " + Base64(o.proxyUser + ":" + o.proxyPassword)) {
        conn.Write(Reply(407, "Proxy Authentication Required",
                         {"Proxy-Authenticate: Basic realm=\"proxy\"", "Content-Length: 0"}));
        return;
    }
    if (!o.user.empty() && req.headers["authorization"] != "Basic " + Base64(o.user + ":" + o.password)) {
        conn.Write(Reply(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"files\"", "Content-Length: 0"}));
        return;
    }
    if (const auto it = o.raw.find(path); it != o.raw.end()) {
        conn.Write(it->second);
        return;
    }
    if (const auto it = o.redirects.find(path); it != o.redirects.end()) {
        conn.Write(Reply(302, "Found", {"Location: " + it->second, "Content-Length: 0"}));
        return;
    }
    std::string content;
    bool found = false;
    {
        // The content is copied out so that the lock is not held during a slow or paused reply.
        std::lock_guard g(m_);
        if (const auto it = files_.find(path); it != files_.end()) {
            content = it->second;
            found = true;
        }
    }
    const bool head = req.method == "HEAD";
    if (!found || (req.method != "GET" && !head)) {
        const std::string page = "not here";
        conn.Write(Reply(found ? 405 : 404, found ? "Method Not Allowed" : "Not Found",
                         {"Content-Length: " + std::to_string(page.size())}) +
                   (head ? "" : page));
        return;
    }
    std::vector<std::string> validators;
    if (o.validators) {
        // Size and content hash form the tag, so replacing a file changes its ETag even at equal
        // length. Last-Modified is a constant and does not tell versions apart.
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
        validators = {"ETag: \"" + std::to_string(content.size()) + "-" + std::to_string(hash) + "\"",
                      "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT"};
    }
    const auto length = [&](int64_t n) {
        std::vector<std::string> h = validators;
        if (!o.omitLength) h.push_back("Content-Length: " + std::to_string(n));
        return h;
    };
    // substr(6) cuts off "ETag: " and leaves the quoted tag, which has to match exactly. The test
    // of o.validators must come first, as the vector is empty without it.
    if (!head && o.validators && req.headers["if-none-match"] == validators[0].substr(6)) {
        conn.Write(Reply(304, "Not Modified", validators));
        return;
    }
    if (head) {
        if (o.refuseHead) {
            conn.Write(Reply(405, "Method Not Allowed", {"Allow: GET"}));
        } else if (o.headStatus) {
            conn.Write(Reply(o.headStatus, "Refused", {}));
        } else {
            conn.Write(Reply(200, "OK", length(static_cast<int64_t>(content.size()))));
        }
        return;
    }
    if (o.getStatus && o.endlessPage) {
        std::vector<std::string> headers;
        if (o.pageLength >= 0) headers.push_back("Content-Length: " + std::to_string(o.pageLength));
        if (!conn.Write(Reply(o.getStatus, "Refused", headers))) return;
        const std::string chunk = o.trickleMs > 0 ? std::string("x") : std::string(1024, 'x');
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end) {
            if (!conn.Write(chunk)) return;
            // The wait paces the stream and watches the client at once: the client has nothing
            // more to send, so readiness means it closed the connection. pageLength is just
            // announced and does not end the stream.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, o.trickleMs > 0 ? o.trickleMs : 1) != 0) return;  // the client hung up
        }
        return;
    }
    if (o.getStatus) {
        const std::string page = "refused";
        conn.Write(Reply(o.getStatus, "Refused", {"Content-Length: " + std::to_string(page.size())}) + page);
        return;
    }
    int32_t status = 200;
    std::string body = content;
    std::vector<std::string> headers;
    const auto range = req.headers.find("range");
    if (range != req.headers.end() && !o.ignoreRange && range->second.rfind("bytes=", 0) == 0) {
        // atoll stops at the dash, so "bytes=7952-" gives 7952, and an end position is ignored.
        const int64_t start = std::atoll(range->second.c_str() + 6) + o.rangeShift;
        if (start >= static_cast<int64_t>(content.size())) {
            conn.Write(Reply(416, "Range Not Satisfiable",
                             {"Content-Range: bytes */" + std::to_string(content.size()), "Content-Length: 0"}));
            return;
        }
        status = 206;
        body = content.substr(static_cast<size_t>(start));
        // The last position is inclusive: from 7952 in a file of 10000 bytes this says "bytes
        // 7952-9999/10000" for 2048 bytes. A shifted start is stated as it was really served.
        headers.push_back("Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(content.size() - 1) +
                          "/" + std::to_string(content.size()));
    }
    // No length is sent with the extra bytes, since the close has to mark the end for the client
    // to take them.
    if (o.extraBytes > 0) {
        body += std::string(static_cast<size_t>(o.extraBytes), 'X');
    } else {
        for (const auto& h : length(static_cast<int64_t>(body.size()))) headers.push_back(h);
    }
    if (!conn.Write(Reply(status, status == 206 ? "Partial Content" : "OK", headers))) return;
    if (o.holdAfter >= 0 && o.holdAfter < static_cast<int64_t>(body.size())) {
        bool hold = false;
        {
            std::lock_guard g(m_);
            // With holdCount 1 the first reply pauses (0 < 1) and the second does not (1 < 1). The
            // count lives in the server, so it carries over from one connection to the next.
            hold = o.holdCount == 0 || holds_ < o.holdCount;
            if (hold) ++holds_;
        }
        if (hold) {
            if (!conn.Write(body.substr(0, static_cast<size_t>(o.holdAfter)))) return;
            // Whatever the client does next (it has nothing more to send) ends the pause.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, o.holdMs) != 0) return;
            // From here body is just the rest, so dropAfter below counts from the end of the
            // pause.
            body.erase(0, static_cast<size_t>(o.holdAfter));
        }
    }
    if (o.trickleMs > 0) {
        for (const char c : body) {
            if (!conn.Write(std::string(1, c))) return;
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, o.trickleMs) != 0) return;  // the client hung up
        }
        return;
    }
    // Reached only without trickling. Unless the length was omitted, the headers have announced
    // the full body, so the client can tell that it was cut.
    if (o.dropAfter >= 0 && o.dropAfter < static_cast<int64_t>(body.size())) {
        conn.Write(body.substr(0, static_cast<size_t>(o.dropAfter)));
        return;  // closed without the rest
    }
    conn.Write(body);
}

// The address is entered as a subjectAltName as well, because clients compare it with that field.
// A URL that says localhost is therefore not covered.
bool MakeCertificate(const std::string& certFile, const std::string& keyFile) {
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                            keyFile + "' -out '" + certFile + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace http::test
