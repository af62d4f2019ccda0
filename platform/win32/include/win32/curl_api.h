// The transfer library's calls, bound at first use. Most runs download nothing, and the
// library with the TLS, authentication and directory libraries behind it costs a run a good
// part of its start-up time to map: it is loaded only when a transfer is first set up.
#pragma once

#include <curl/curl.h>

#include <string>

namespace win32 {

struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The bound calls, the library initialized once. When the library cannot be loaded, every
// call fails as on a transfer that cannot start: easy_init gives nullptr, the others
// CURLE_FAILED_INIT (or nothing).
const CurlApi& Curl();

// Verification of peer and host against the host's certificate store plus the machine's own
// trusted roots; never switched off. `bundle` holds the combined roots for as long as the
// transfer runs.
void VerifyPeers(CURL* handle, std::string& bundle);

}  // namespace win32
