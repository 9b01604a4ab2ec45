#include "outbound/curl_library.hpp"

#include <dlfcn.h>

#include <atomic>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace melvo {

namespace {

// The library's name since curl 7.16: its ABI has stayed put since.
constexpr const char* libraryName = "libcurl.so.4";
constexpr std::string_view logLoadFailed = "无法加载 libcurl（%s），对外的请求都会失败: %s";

std::atomic<const CurlApi*> ready{nullptr};

template <class F>
bool lookUp(void* library, const char* name, F& fn, const char*& missing) {
    fn = reinterpret_cast<F>(::dlsym(library, name));
    if (fn == nullptr && missing == nullptr) missing = name;
    return fn != nullptr;
}

const CurlApi* open() {
    void* library = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        logf(logLoadFailed, libraryName, why ? why : "dlopen");
        return nullptr;
    }
    static CurlApi api;
    const char* missing = nullptr;
    lookUp(library, "curl_easy_init", api.easyInit, missing);
    lookUp(library, "curl_easy_setopt", api.easySetopt, missing);
    lookUp(library, "curl_easy_getinfo", api.easyGetinfo, missing);
    lookUp(library, "curl_easy_reset", api.easyReset, missing);
    lookUp(library, "curl_easy_cleanup", api.easyCleanup, missing);
    lookUp(library, "curl_easy_strerror", api.easyStrerror, missing);
    lookUp(library, "curl_multi_init", api.multiInit, missing);
    lookUp(library, "curl_multi_setopt", api.multiSetopt, missing);
    lookUp(library, "curl_multi_add_handle", api.multiAddHandle, missing);
    lookUp(library, "curl_multi_remove_handle", api.multiRemoveHandle, missing);
    lookUp(library, "curl_multi_socket_action", api.multiSocketAction, missing);
    lookUp(library, "curl_multi_timeout", api.multiTimeout, missing);
    lookUp(library, "curl_multi_info_read", api.multiInfoRead, missing);
    lookUp(library, "curl_multi_cleanup", api.multiCleanup, missing);
    lookUp(library, "curl_slist_append", api.slistAppend, missing);
    lookUp(library, "curl_slist_free_all", api.slistFreeAll, missing);
    lookUp(library, "curl_url", api.url, missing);
    lookUp(library, "curl_url_set", api.urlSet, missing);
    lookUp(library, "curl_url_get", api.urlGet, missing);
    lookUp(library, "curl_url_cleanup", api.urlCleanup, missing);
    lookUp(library, "curl_free", api.free, missing);
    CURLcode (*globalInit)(long) = nullptr;
    lookUp(library, "curl_global_init", globalInit, missing);
    if (missing != nullptr) {
        logf(logLoadFailed, libraryName, std::string("缺少 ") + missing);
        return nullptr;
    }
    // Sets up the TLS library too; once, before any other curl call.
    if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        logf(logLoadFailed, libraryName, api.easyStrerror(code));
        return nullptr;
    }
    return &api;
}

}  // namespace

const CurlApi* loadCurl() {
    static const CurlApi* const loaded = [] {
        const CurlApi* api = open();
        ready.store(api, std::memory_order_release);
        return api;
    }();
    return loaded;
}

const CurlApi* loadedCurl() { return ready.load(std::memory_order_acquire); }

}  // namespace melvo
