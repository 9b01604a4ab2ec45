// Request paths against the static folder. Input: the folder (made absolute
// and cleaned, as start-up does), a NUL, and the request target; without a
// NUL the folder is a fixed one. Whatever the path, the file it names lies
// inside the folder, so the containment test never has to refuse it.
#include "core/path.hpp"
#include "fuzz_check.hpp"
#include "http/request_target.hpp"
#include "static/static_paths.hpp"

using namespace melvo;

namespace {

bool hasNoDotElements(std::string_view p) {
    std::size_t i = 1;
    while (i <= p.size()) {
        const auto slash = p.find('/', i);
        const std::string_view e = p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (e == "." || e == "..") return false;
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return true;
}

void checkPath(const std::string& dir, std::string_view decodedPath) {
    const std::string requestPath = staticRequestPath(decodedPath);
    FUZZ_CHECK(requestPath.starts_with('/'));
    FUZZ_CHECK(requestPath.find("//") == std::string::npos);
    FUZZ_CHECK(requestPath == "/" || !requestPath.ends_with('/'));
    FUZZ_CHECK(hasNoDotElements(requestPath));

    const std::string filePath = staticFilePath(dir, requestPath);
    FUZZ_CHECK(insideStaticDir(dir, filePath));
    FUZZ_CHECK(hasNoDotElements(filePath));
    if (requestPath == "/") FUZZ_CHECK(filePath == dir);
    // The index file of the folder is inside it too.
    FUZZ_CHECK(insideStaticDir(dir, joinPath(filePath, "index.html")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [dirText, target] = fuzz::splitAtNul(fuzz::asText(data, size));
    std::string dir = dirText.empty() ? std::string("/srv/melvo/dist") : cleanPath("/" + std::string(dirText));
    // The file system root as the folder is left out: no path text begins with "//".
    if (dir == "/") return 0;

    checkPath(dir, target);
    if (auto parsed = parseRequestTarget(target)) checkPath(dir, parsed->path);
    if (auto decoded = percentDecode(target)) checkPath(dir, *decoded);
    return 0;
}
