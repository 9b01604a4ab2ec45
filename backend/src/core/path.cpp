/*
 * Normalises and combines slash-separated paths as plain text. A path is split into its non-empty
 * elements, "." and ".." are resolved on that list, and the rest is joined with single slashes.
 * The join, directory and relative operations pass their text through cleanPath, so its rules
 * decide their results; basePath works on the raw text instead.
 */
#include "core/path.hpp"

#include <vector>

namespace melvo {

namespace {

// The returned views point into p's characters, so the buffer behind p must outlive them.
std::vector<std::string_view> splitElements(std::string_view p) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        std::size_t start = i;
        while (i < p.size() && p[i] != '/') ++i;
        if (i > start) parts.push_back(p.substr(start, i - start));
    }
    return parts;
}

}  // namespace

std::string cleanPath(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p.front() == '/';
    std::vector<std::string_view> out;
    std::size_t leadingDotDots = 0;  // ".." kept at the start of a relative path
    for (std::string_view e : splitElements(p)) {
        if (e == ".") continue;
        if (e == "..") {
            // Only a real name can be popped: in "a/../../b" the first ".." removes "a", the
            // second finds nothing to remove and is kept, giving "../b".
            if (out.size() > leadingDotDots) {
                out.pop_back();
            } else if (!rooted) {
                out.push_back(e);
                ++leadingDotDots;
            }
            continue;
        }
        out.push_back(e);
    }
    std::string result = rooted ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) result += '/';
        result += out[i];
    }
    if (result.empty()) return ".";
    return result;
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined(a);
    joined += '/';
    joined += b;
    return cleanPath(joined);
}

std::string dirPath(std::string_view p) {
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // Keeping the slash in the cut makes "/a" yield "/"; without it the cut would be empty and
    // clean to ".".
    return cleanPath(p.substr(0, slash + 1));
}

std::string basePath(std::string_view p) {
    if (p.empty()) return ".";
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    auto slash = p.rfind('/');
    if (slash != std::string_view::npos) p = p.substr(slash + 1);
    return std::string(p);
}

std::optional<std::string> relativePath(std::string_view base, std::string_view target) {
    std::string b = cleanPath(base);
    std::string t = cleanPath(target);
    if (b == t) return std::string(".");
    const bool bRooted = !b.empty() && b.front() == '/';
    const bool tRooted = !t.empty() && t.front() == '/';
    if (bRooted != tRooted) return std::nullopt;
    // A "." left in would count as an element: from "." to "a" would give "../a" instead of "a".
    if (b == ".") b.clear();
    if (t == ".") t.clear();
    auto be = splitElements(b);
    auto te = splitElements(t);
    std::size_t common = 0;
    while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
    // A ".." left in base cannot be undone without knowing the real folders.
    for (std::size_t i = common; i < be.size(); ++i) {
        if (be[i] == "..") return std::nullopt;
    }
    // Climb out of what base has beyond the common part, then descend into target: "/a/b" to
    // "/a/c/d" gives "../c/d".
    std::string rel;
    for (std::size_t i = common; i < be.size(); ++i) {
        if (!rel.empty()) rel += '/';
        rel += "..";
    }
    for (std::size_t i = common; i < te.size(); ++i) {
        if (!rel.empty()) rel += '/';
        rel += te[i];
    }
    return rel.empty() ? std::string(".") : rel;
}

}  // namespace melvo
