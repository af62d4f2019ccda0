// Interpretation of reply header lines: status, length, range and location.
#include <cctype>

#include "http/http.h"

namespace http {

namespace {

// Far enough below the int64_t maximum that the arithmetic in Digits stays in range.
constexpr int64_t kMaxCount = int64_t{1} << 62;

// Line ends are cut at the back because libcurl hands header lines over with them. The result
// points into the caller's text and lives no longer than it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Compares without regard to case. The casts matter, since tolower is undefined for negative char
// values.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Digits only, no sign; nullopt beyond the limit.
std::optional<int64_t> Digits(std::string_view s) {
    // An empty text is not zero, so a Content-Length line without a value is treated as malformed.
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checked before the step, so that no digit count can overflow.
        if (v > (kMaxCount - (c - '0')) / 10) return std::nullopt;
        // With v at 461168601842738790 a 4 lands exactly on the limit and is accepted, while a 5
        // has been turned away above.
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

std::optional<int32_t> ParseStatusLine(std::string_view line) {
    line = Trim(line);
    // "HTTP/2 404" is the shortest line that passes, with exactly ten characters.
    if (line.size() < 10 || line.substr(0, 5) != "HTTP/") return std::nullopt;
    size_t i = 5;
    // The version: digits with at most one dot.
    const size_t versionStart = i;
    while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) ++i;
    if (i == versionStart || i - versionStart > 3 || i >= line.size() || line[i] != ' ') return std::nullopt;
    ++i;
    if (i + 3 > line.size()) return std::nullopt;
    const auto code = Digits(line.substr(i, 3));
    if (!code || *code < 100 || *code > 599) return std::nullopt;
    // Keeps a longer number from passing by its first three digits: "2000" would otherwise read as
    // 200.
    if (i + 3 < line.size() && line[i + 3] != ' ') return std::nullopt;
    return static_cast<int32_t>(*code);
}

std::optional<int64_t> ParseByteCount(std::string_view text) { return Digits(Trim(text)); }

std::optional<TContentRange> ParseContentRange(std::string_view text) {
    text = Trim(text);
    if (text.size() < 6 || !SameName(text.substr(0, 6), "bytes ")) return std::nullopt;
    text = Trim(text.substr(6));
    const size_t dash = text.find('-');
    const size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    const auto first = Digits(text.substr(0, dash));
    const auto last = Digits(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first > *last) return std::nullopt;
    TContentRange r{*first, *last, -1};
    const std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        const auto t = Digits(total);
        // last is inclusive, so it has to stay below the total: 0-99/100 passes, 0-100/100 does
        // not.
        if (!t || *last >= *t) return std::nullopt;
        r.total = *t;
    }
    return r;
}

// Takes one line at a time. A status line discards what earlier replies left, so after a redirect
// chain the object describes the final reply. Once set, bad_ lasts until the next status line.
void TReplyHeaders::Feed(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty()) return;
    if (trimmed.substr(0, 5) == "HTTP/") {
        *this = TReplyHeaders{};
        lines_.emplace_back(trimmed);
        if (const auto s = ParseStatusLine(trimmed))
            status_ = *s;
        else
            bad_ = true;
        return;
    }
    lines_.emplace_back(trimmed);
    // A status line that could not be parsed also leaves status_ at 0, so the lines after it end
    // up here as well.
    if (status_ == 0) {
        // Header lines before any status line: not a reply this client understands.
        bad_ = true;
        return;
    }
    const size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) return;  // not a header: left alone
    const std::string_view name = Trim(trimmed.substr(0, colon));
    const std::string_view value = Trim(trimmed.substr(colon + 1));
    if (SameName(name, "Content-Length")) {
        const auto n = ParseByteCount(value);
        // A repeated equal length is accepted. With 5 and then 6 neither can be believed, so the
        // length is dropped and the reply marked bad.
        if (!n || (length_ && *length_ != *n)) {
            bad_ = true;
            length_.reset();
        } else {
            length_ = n;
        }
    } else if (SameName(name, "Content-Range")) {
        const auto r = ParseContentRange(value);
        if (!r)
            bad_ = true;
        else
            range_ = r;
    } else if (SameName(name, "Location")) {
        location_ = std::string(value);
    }
}

}  // namespace http
