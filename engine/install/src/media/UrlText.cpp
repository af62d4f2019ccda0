// Text helpers of the web download: credentials out of a URL, grouped digits, status names.
#include <array>
#include <cctype>

#include "install/WebDownload.h"

namespace tarvex {

namespace {

// Prepares and words text for the web download, keeping no state between calls.
// SplitUrlCredentials takes the user and password out of an http or https address, and each part
// goes through PercentDecode only after the cut, so a decoded "@" or ":" cannot move it. The
// number and status helpers stand apart from this and supply text for progress reports and failure
// messages.
bool StartsNoCase(const std::string& s, const char* prefix) {
    // Only s is lowered, so the prefix must be given in lower case.
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// The index is the status code itself, so the order must stay: 5 is "Downloading data".
const std::array<const char*, 34> kStatusNames{
    "NULL", "Finding resource", "Connecting", "Redirecting", "Begin download data", "Downloading data",
    "End download data", "Begin download components", "Installing components", "End download components",
    "Using cached copy", "Sending request", "Classid available", "Mime type available",
    "Cache filename available", "Begin sync operation", "End sync operation", "Begin upload data",
    "Uploading data", "End uploading data", "Protocol classid", "Encoding", "Verfied mime type available",
    "Class install location", "Decoding", "Loading mime handler", "Content disposition attach",
    "Filter report mime type", "Clsid can instantiate", "Iunknown available", "Direct bind", "Raw mime type",
    "Proxy detecting", "Accept ranges"};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The user information of a URL carries "@", ":", "/" and other reserved characters as
// "%" and two hexadecimal digits; a "%" not followed by two of them stands for itself.
std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at its end stays as it is; a bad first
        // digit also leaves lo at -1.
        const int hi = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(text[i + 2]) : -1;
        if (lo < 0) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

void SplitUrlCredentials(std::string& url, std::string& user, std::string& password) {
    user.clear();
    password.clear();
    size_t schemeEnd = 0;
    if (StartsNoCase(url, "http://"))
        schemeEnd = 7;
    else if (StartsNoCase(url, "https://"))
        schemeEnd = 8;
    else
        return;
    const std::string rest = url.substr(schemeEnd);
    const size_t at = rest.find('@'), colon = rest.find(':'), slash = rest.find('/');
    // Without a slash after the host the URL stays whole, credentials included.
    if (at == std::string::npos || colon == std::string::npos || slash == std::string::npos) return;
    if (!(colon < at && at < slash)) return;
    const std::string info = rest.substr(0, at);
    const size_t split = info.find(':');
    user = PercentDecode(info.substr(0, split));
    password = PercentDecode(info.substr(split + 1));
    url = url.substr(0, schemeEnd) + rest.substr(at + 1);
}

std::string FormatThousands64(int64_t value, int32_t group) {
    const bool negative = value < 0;
    std::string digits;
    // Negating as unsigned keeps INT64_MIN from overflowing.
    uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
        v /= 10;
    } while (v);
    // Working from the right keeps the remaining positions valid: 1234567 by 3 gets commas at 4,
    // then 1, giving "1,234,567".
    if (group > 0)
        for (int64_t i = static_cast<int64_t>(digits.size()) - group; i > 0; i -= group)
            digits.insert(static_cast<size_t>(i), 1, ',');
    return negative ? "-" + digits : digits;
}

// Codes past the table get entry 0, "NULL".
const char* BindStatusName(ULONG status) { return kStatusNames[status < kStatusNames.size() ? status : 0]; }

}  // namespace tarvex
