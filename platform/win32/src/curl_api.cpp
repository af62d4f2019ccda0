#include "win32/curl_api.h"

#include <dlfcn.h>

#include "win32/urlmon.h"

namespace win32 {

namespace {

CURLcode NoInit(long) { return CURLE_FAILED_INIT; }
CURL* NoHandle() { return nullptr; }
CURLcode NoOption(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode NoPerform(CURL*) { return CURLE_FAILED_INIT; }
CURLcode NoInfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
void NoCleanup(CURL*) {}
const char* NoText(CURLcode) { return "the transfer library is not available"; }
// Returns the list it was given, so a caller that assigns the result back does not lose it.
curl_slist* NoAppend(curl_slist* list, const char*) { return list; }
void NoFree(curl_slist*) {}

// Filled by position, so the order must follow the fields of CurlApi.
constexpr CurlApi kMissing{NoInit, NoHandle, NoOption, NoPerform, NoInfo, NoCleanup, NoText, NoAppend, NoFree};

template <class F>
bool Bind(void* lib, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
    return slot != nullptr;
}

CurlApi Load() {
    // Stays mapped for the rest of the process: handles and its global state outlive any caller.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) return kMissing;
    CurlApi api{};
    const bool all = Bind(lib, "curl_global_init", api.global_init) && Bind(lib, "curl_easy_init", api.easy_init) &&
                     Bind(lib, "curl_easy_setopt", api.easy_setopt) && Bind(lib, "curl_easy_perform", api.easy_perform) &&
                     Bind(lib, "curl_easy_getinfo", api.easy_getinfo) && Bind(lib, "curl_easy_cleanup", api.easy_cleanup) &&
                     Bind(lib, "curl_easy_strerror", api.easy_strerror) && Bind(lib, "curl_slist_append", api.slist_append) &&
                     Bind(lib, "curl_slist_free_all", api.slist_free_all);
    // One missing function rejects the whole table, which keeps null pointers out of it.
    if (!all) return kMissing;
    // Global set-up once, before the first handle, as the library asks.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return kMissing;
    return api;
}

}  // namespace

const CurlApi& Curl() {
    // Initialised once, even with several threads calling; a failed load is remembered and not
    // tried again.
    static const CurlApi api = Load();
    return api;
}

void VerifyPeers(CURL* handle, std::string& bundle) {
    const CurlApi& curl = Curl();
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without extra roots the library keeps its own default certificates.
    if (!TrustedRootsPresent()) return;
    char* defaultFile = nullptr;
    curl.easy_getinfo(handle, CURLINFO_CAINFO, &defaultFile);
    bundle = TrustBundle(defaultFile ? defaultFile : "");
    // Passed without a copy: `bundle` belongs to the caller and must stay alive and unchanged
    // while the handle uses it.
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl.easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace win32
