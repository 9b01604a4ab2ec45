#pragma once
// libcurl, opened when the first outgoing request needs it rather than by the
// dynamic linker at start-up: with the libraries it brings (TLS, HTTP/2, IDN,
// SSH, LDAP, Kerberos...) it is most of the program's start-up time and of
// its idle memory, which a service nobody asks for AI or a connection check
// never needs. Only the functions the client uses are looked up; the types
// and constants come from curl's own header.
#include <curl/curl.h>

namespace melvo {

struct CurlApi {
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    void (*easyReset)(CURL*);
    void (*easyCleanup)(CURL*);
    const char* (*easyStrerror)(CURLcode);
    CURLM* (*multiInit)();
    CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...);
    CURLMcode (*multiAddHandle)(CURLM*, CURL*);
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
    CURLMcode (*multiSocketAction)(CURLM*, curl_socket_t, int, int*);
    CURLMcode (*multiTimeout)(CURLM*, long*);
    CURLMsg* (*multiInfoRead)(CURLM*, int*);
    CURLMcode (*multiCleanup)(CURLM*);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
    CURLU* (*url)();
    CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*urlGet)(const CURLU*, CURLUPart, char**, unsigned int);
    void (*urlCleanup)(CURLU*);
    void (*free)(void*);
};

// Opens and sets up libcurl on the first call; later calls only look. Reads
// from the disk the first time: call it off the network threads. Null when
// the library cannot be used, with the reason logged once.
const CurlApi* loadCurl();

// Null until loadCurl has succeeded; never blocks.
const CurlApi* loadedCurl();

// For code that runs only once a transfer has started, so loadCurl has
// succeeded.
inline const CurlApi& curl() { return *loadedCurl(); }

}  // namespace melvo
