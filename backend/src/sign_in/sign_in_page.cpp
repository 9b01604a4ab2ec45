#include "sign_in/sign_in_page.hpp"

#include "settings/settings_page.hpp"

namespace melvo {

namespace {

constexpr std::string_view signInFile = "sign-in.html";
constexpr std::string_view problemMark = "{{problem}}";
constexpr std::string_view pagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

}  // namespace

http::Response signInPage(int status, std::string_view problem) {
    http::Response reply = serveSettingsAsset(signInAssets(), signInFile);
    if (reply.status != 200) return reply;
    reply.status = status;
    if (const auto at = reply.body.find(problemMark); at != std::string::npos)
        reply.body.replace(at, problemMark.size(), problem);
    reply.headers.set("Content-Security-Policy", pagePolicy);
    return reply;
}

}  // namespace melvo
