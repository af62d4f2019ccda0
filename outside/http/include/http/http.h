// The HTTP client of the web download, over libcurl: HEAD and GET of one URL, a range start,
// an explicit proxy (never the host's proxy variables), server and proxy credentials carried
// in the transfer's own options, header lines and status of the final reply, a chunk callback
// and an abort. Redirects are followed over http and https only; credentials never go to
// another host after a redirect. HTTPS verifies peer and host name against the host's CA
// store plus the machine's own trusted roots; verification is never switched off.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// What the reply interpretation makes of header lines, fed one line at a time in the order
// they arrive. A status line starts a new reply (a redirect or an interim reply is followed
// by the next one), so the fields always describe the last reply seen.
struct TContentRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = -1;  // -1: "*" (unknown)
};

class TReplyHeaders {
public:
    // One header line with or without its CR LF.
    void Feed(std::string_view line);

    // 0 until a valid status line was seen.
    int32_t Status() const { return status_; }
    // The Content-Length of the last reply: nullopt when absent; a value that is no plain
    // decimal number, negative or beyond 2^62 marks the reply as bad.
    const std::optional<int64_t>& ContentLength() const { return length_; }
    const std::optional<TContentRange>& ContentRange() const { return range_; }
    const std::string& Location() const { return location_; }
    // A header of the last reply that could not be read (status line, length or range).
    bool Bad() const { return bad_; }
    // The lines of the last reply, status line first, without line ends.
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    int32_t status_ = 0;
    std::optional<int64_t> length_;
    std::optional<TContentRange> range_;
    std::string location_;
    bool bad_ = false;
    std::vector<std::string> lines_;
};

// A status line "HTTP/x.y NNN reason": the status, or nullopt when the line is not one.
std::optional<int32_t> ParseStatusLine(std::string_view line);
// A decimal byte count (surrounding blanks allowed): nullopt when it is no plain number,
// negative or above 2^62.
std::optional<int64_t> ParseByteCount(std::string_view text);
// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*": nullopt when malformed or inconsistent.
std::optional<TContentRange> ParseContentRange(std::string_view text);

struct TRequest {
    std::string url;
    bool head = false;         // HEAD instead of GET
    int64_t rangeStart = -1;   // GET from this byte on (-1: whole)
    std::string user, password;  // server credentials (basic)
    std::string proxyServer;     // host name or address; empty: no proxy
    std::string proxyPort;       // empty: 80
    std::string proxyUser, proxyPassword;
    std::string agent = "Mozilla/3.0 (compatible)";
    std::string accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    bool http10 = true;          // request version 1.0
    bool followRedirects = true;
    int32_t maxRedirects = 10;
    // Seconds without a single byte (less than one byte a second on average) before the
    // transfer gives up (0: no limit).
    int32_t stallSeconds = 0;
    int32_t connectSeconds = 30;
    // Called with the status and header lines of the final reply before its first body byte;
    // false aborts.
    std::function<bool(const TReplyHeaders&)> onHeaders;
    // Every chunk of the body; false aborts.
    std::function<bool(const char* data, size_t size)> onData;
    // Polled during the transfer; true aborts at once.
    std::function<bool()> abortRequested;
};

struct TResult {
    bool transferOk = false;  // the transfer ran to its end without a network or protocol error
    bool aborted = false;     // a callback aborted it
    // The connection or the stall limit ran out: no answer in connectSeconds, or less than a
    // byte a second for stallSeconds.
    bool timedOut = false;
    std::string error;        // what went wrong (never holds a credential)
    TReplyHeaders headers;    // of the final reply
    int32_t Status() const { return headers.Status(); }
    int64_t bodyBytes = 0;
};

// Runs one request on the calling thread.
TResult Perform(const TRequest& request);

// The machine's own trusted roots (win32::TrustedRootsFolder); tests put certificates there.
std::filesystem::path MachineTrustedRoots();

}  // namespace http
