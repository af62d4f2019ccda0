// One HTTP request over libcurl.
#include "win32/curl_api.h"

#include <memory>
#include <mutex>

#include "http/http.h"
#include "win32/urlmon.h"

namespace http {

namespace {


// Owns the handle for one Perform call. h is null when creation failed, so Perform tests it before
// use and the destructor skips the cleanup.
struct TEasy {
    CURL* h = win32::Curl().easy_init();
    ~TEasy() {
        if (h) win32::Curl().easy_cleanup(h);
    }
};

struct TSlist {
    curl_slist* list = nullptr;
    ~TSlist() { win32::Curl().slist_free_all(list); }
    void Add(const std::string& line) {
        // A failed append returns null and leaves the list untouched. Overwriting the head with
        // that null would leak the lines already added, so a failure merely drops the new line.
        if (curl_slist* n = win32::Curl().slist_append(list, line.c_str())) list = n;
    }
};

// What the libcurl callbacks share during one easy_perform, reached through their user pointer.
// Both pointers refer to objects of the running Perform call. The aborted flag is needed because
// libcurl reports a stop asked for by the caller as just another error code.
struct TState {
    const TRequest* request = nullptr;
    TResult* result = nullptr;
    bool headersDelivered = false;
    bool aborted = false;
};

// libcurl passes one header line per call, without a terminating null, hence the explicit length.
// Status lines of redirect replies come through here too, and Feed starts afresh on them.
// Returning a count other than n would fail the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<TState*>(user);
    const size_t n = size * count;
    st->result->headers.Feed(std::string_view(data, n));
    return n;
}

bool DeliverHeaders(TState& st) {
    if (st.headersDelivered) return true;
    // Set before the callback runs, so onHeaders is called at most once per Perform, however many
    // body chunks follow.
    st.headersDelivered = true;
    if (st.request->onHeaders && !st.request->onHeaders(st.result->headers)) {
        st.aborted = true;
        return false;
    }
    return true;
}

// The first body chunk triggers the header callback, so the caller sees the headers before the
// data. Returning 0 for a chunk of n bytes makes libcurl stop with a write error. bodyBytes grows
// after onData has accepted the chunk, so a refused chunk is not counted.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<TState*>(user);
    const size_t n = size * count;
    if (!DeliverHeaders(*st)) return 0;
    if (st->request->abortRequested && st->request->abortRequested()) {
        st->aborted = true;
        return 0;
    }
    if (st->request->onData && !st->request->onData(data, n)) {
        st->aborted = true;
        return 0;
    }
    st->result->bodyBytes += static_cast<int64_t>(n);
    return n;
}

// libcurl also calls this while no data arrives, which lets abortRequested end a silent connection
// that OnBody would not notice. A nonzero return cancels the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* st = static_cast<TState*>(user);
    if (st->request->abortRequested && st->request->abortRequested()) {
        st->aborted = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::filesystem::path MachineTrustedRoots() { return win32::TrustedRootsFolder(); }

// Runs the request on the calling thread and returns when it has ended. transferOk speaks of the
// transfer alone: a complete 404 reply still counts as ok, and the caller reads the status from
// the headers.
TResult Perform(const TRequest& request) {
    TResult result;
    TEasy easy;
    if (!easy.h) {
        result.error = "the transfer could not be set up";
        return result;
    }
    CURL* h = easy.h;
    TState st{&request, &result};
    // Zeroed so that an empty first character later means libcurl left no message, in which case
    // the generic text for the code is used.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    win32::Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    win32::Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    win32::Curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
    win32::Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    win32::Curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    win32::Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    win32::Curl().easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    // Credentials stay with the host they were given for.
    win32::Curl().easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    win32::Curl().easy_setopt(h, CURLOPT_HTTP_VERSION, request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    win32::Curl().easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());
    win32::Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectSeconds));
    // Less than one byte per second for stallSeconds ends the transfer as timed out. Zero or less
    // sets no stall limit.
    if (request.stallSeconds > 0) {
        win32::Curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        win32::Curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallSeconds));
    }
    std::string bundle;
    win32::VerifyPeers(h, bundle);

    // The proxy comes from the request alone: an empty text switches the host's proxy
    // variables off too.
    std::string proxy;
    if (!request.proxyServer.empty()) {
        proxy = "http://" + request.proxyServer + ":" + (request.proxyPort.empty() ? "80" : request.proxyPort);
        if (!request.proxyUser.empty()) {
            win32::Curl().easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
            win32::Curl().easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
        }
    }
    win32::Curl().easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    // An empty list also overrides the host's no_proxy variable, which could otherwise send some
    // hosts past the given proxy.
    win32::Curl().easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!request.user.empty()) {
        win32::Curl().easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        win32::Curl().easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
        win32::Curl().easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
    }

    // libcurl does not copy this list, so it has to live until easy_perform has returned.
    TSlist headers;
    headers.Add("Accept: " + request.accept);
    win32::Curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    std::string range;
    // HEAD wins over a range. A negative rangeStart asks for the whole file, while 0 still sends
    // the open range "0-".
    if (request.head) {
        win32::Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.rangeStart >= 0) {
        range = std::to_string(request.rangeStart) + "-";
        win32::Curl().easy_setopt(h, CURLOPT_RANGE, range.c_str());
    }
    win32::Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    win32::Curl().easy_setopt(h, CURLOPT_HEADERDATA, &st);
    win32::Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    win32::Curl().easy_setopt(h, CURLOPT_WRITEDATA, &st);
    win32::Curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    win32::Curl().easy_setopt(h, CURLOPT_XFERINFODATA, &st);
    // Without this libcurl leaves the progress callback switched off.
    win32::Curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = win32::Curl().easy_perform(h);
    // A reply without a body still hands its headers over.
    if (code == CURLE_OK && !st.aborted) DeliverHeaders(st);
    // Read after DeliverHeaders, which may still set aborted: when onHeaders refuses a reply
    // without a body, code is CURLE_OK and the result must be aborted all the same.
    result.aborted = st.aborted;
    result.timedOut = !st.aborted && code == CURLE_OPERATION_TIMEDOUT;
    result.transferOk = code == CURLE_OK && !st.aborted;
    if (!result.transferOk) {
        if (st.aborted)
            result.error = "aborted";
        else
            result.error = errorBuffer[0] ? errorBuffer : win32::Curl().easy_strerror(code);
    }
    return result;
}

}  // namespace http
