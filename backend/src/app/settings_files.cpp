#include "app/settings_files.hpp"

#include <map>
#include <string>

#include "static/compressed_body.hpp"

namespace melvo {

namespace {

const std::map<std::string, CompressedBody, std::less<>>& compressedFiles() {
    static const auto files = [] {
        std::map<std::string, CompressedBody, std::less<>> out;
        for (const auto& [name, body] : builtInAssets()) out.emplace(name, compressOnce(body));
        return out;
    }();
    return files;
}

// Compresses the files during start-up, before any request is served.
[[maybe_unused]] const auto& compressedAtStartUp = compressedFiles();

}  // namespace

HandlerResult handleSettingsFile(http::Request& req, std::string_view name) {
    http::Response reply = serveSettingsAsset(builtInAssets(), name);
    const auto compressed = compressedFiles().find(name);
    if (reply.status == 200 && compressed != compressedFiles().end()) {
        chooseCompressedBody(reply, compressed->second, acceptEncodingOf(req.headers), settingsFileType(name));
    }
    co_return reply;
}

}  // namespace melvo
