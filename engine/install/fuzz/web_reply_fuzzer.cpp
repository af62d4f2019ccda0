// Fuzz target: reply header lines through the reply interpretation (status, length, range,
// location), and the same bytes as a URL through SplitUrlCredentials.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/http.h"
#include "install/WebDownload.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An independent reading of the percent escapes: "%" and two hexadecimal digits is one byte,
// any other "%" stands for itself.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Nothing is lost or invented: either the URL is left whole and no credentials come out, or
// exactly one "INFO@" was cut from just behind the scheme, and INFO, split at its first ":",
// unescapes to the user name and the password.
void CheckCredentialSplit(const std::string& text, const std::string& url, const std::string& user,
                          const std::string& password) {
    if (url == text) {
        if (!user.empty() || !password.empty()) __builtin_trap();
        return;
    }
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos || url.size() >= text.size()) __builtin_trap();
    const size_t prefix = scheme + 3, cut = text.size() - url.size();
    if (url.compare(0, prefix, text, 0, prefix) != 0 || url.compare(prefix, std::string::npos, text, prefix + cut) != 0)
        __builtin_trap();
    const std::string info = text.substr(prefix, cut);
    if (info.back() != '@') __builtin_trap();
    const size_t colon = info.find(':');
    if (colon == std::string::npos) __builtin_trap();
    if (Unescape(info.substr(0, colon)) != user || Unescape(info.substr(colon + 1, info.size() - colon - 2)) != password)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    http::TReplyHeaders headers;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        headers.Feed(std::string_view(text).substr(start, end - start));
        (void)http::ParseContentRange(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    volatile int64_t sink = headers.Status();
    if (headers.ContentLength()) sink = sink + *headers.ContentLength();
    if (headers.ContentRange()) sink = sink + headers.ContentRange()->first + headers.ContentRange()->total;
    std::string url = text, user, password;
    tarvex::SplitUrlCredentials(url, user, password);
    CheckCredentialSplit(text, url, user, password);
    (void)tarvex::FormatThousands64(static_cast<int64_t>(sink));
    return 0;
}
