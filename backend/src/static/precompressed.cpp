#include "static/precompressed.hpp"

namespace melvo {

namespace {

constexpr std::int64_t nanosPerSecond = 1'000'000'000;

// Rounded down, also before 1970.
std::int64_t wholeSeconds(std::int64_t nanos) {
    return nanos / nanosPerSecond - (nanos % nanosPerSecond < 0 ? 1 : 0);
}

}  // namespace

StatFacts statFacts(const struct stat& st) {
    return StatFacts{
        S_ISREG(st.st_mode),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * nanosPerSecond + st.st_mtim.tv_nsec,
    };
}

std::string precompressedPath(std::string_view filePath, ContentCoding coding) {
    std::string path(filePath);
    path += codingFileSuffix(coding);
    return path;
}

bool precompressedUsable(const StatFacts& file, const StatFacts& copy) {
    return copy.regular && copy.size > 0 && wholeSeconds(copy.modNanos) >= wholeSeconds(file.modNanos);
}

ContentCoding choosePrecompressed(std::span<const ContentCoding> accepted, const StatFacts& file,
                                  const std::function<std::optional<StatFacts>(ContentCoding)>& lookUp) {
    for (ContentCoding coding : accepted) {
        if (coding == ContentCoding::identity) continue;
        const std::optional<StatFacts> copy = lookUp(coding);
        if (copy && precompressedUsable(file, *copy)) return coding;
    }
    return ContentCoding::identity;
}

}  // namespace melvo
