// Fuzz target: reply header lines through the reply interpretation (status, length, range,
// location), and the same bytes as a URL through SplitUrlCredentials.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/http.h"
#include "install/WebDownload.h"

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
    // Nothing is lost or invented: the user information comes back in place.
    if (!user.empty() || !password.empty()) {
        if (url.size() + user.size() + password.size() + 2 != text.size()) __builtin_trap();
    } else if (url != text && url.size() + 2 != text.size()) {
        __builtin_trap();
    }
    (void)tarvex::FormatThousands64(static_cast<int64_t>(sink));
    return 0;
}
