/*
 * Runs curl_global_init inside a static's initializer and keeps its outcome, so a failed start is
 * never retried.
 */
#include "outbound/curl_library.hpp"

#include <curl/curl.h>

#include "core/log.hpp"

namespace melvo {

namespace {

constexpr std::string_view logStartFailed = "HTTP 客户端无法启动（libcurl 初始化失败: %s），对外的请求都会失败";

}  // namespace

Result<void> startCurl() {
    // The language runs this initializer on one thread; callers arriving meanwhile block until it
    // finishes.
    static const Result<void> started = []() -> Result<void> {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            Error failed{curl_easy_strerror(code)};
            logf(logStartFailed, failed);
            return failed;
        }
        return {};
    }();
    return started;
}

}  // namespace melvo
