#include "core/secret_mask.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"

namespace melvo {

namespace {

using Span = std::pair<std::size_t, std::size_t>;  // [from, to) in the original text

// The text as the matching sees it: one byte per character (lower case), each
// with the stretch of the original it stands for.
struct View {
    std::string chars;
    std::vector<Span> spans;

    void push(char c, std::size_t from, std::size_t to) {
        chars.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        spans.emplace_back(from, to);
    }
};

// The length of a control character or line break at `at` (C0, DEL, C1,
// U+2028, U+2029), or 0. They are read past: a reader sees them as nothing
// or as a space, so a key they cut stays readable.
std::size_t controlAt(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x20 || b == 0x7F) return 1;
    if (b == 0xC2 && at + 1 < s.size() && static_cast<unsigned char>(s[at + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[at + 1]) <= 0x9F)
        return 2;
    if (s.substr(at, 3) == "\u2028" || s.substr(at, 3) == "\u2029") return 3;
    return 0;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number written in `count` hex digits at `at`, or -1.
long hexAt(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int d = hexValue(s[at + i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

View plainView(std::string_view text) {
    View v;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = controlAt(text, i)) {
            i += n;
            continue;
        }
        v.push(text[i], i, i + 1);
        ++i;
    }
    return v;
}

// JSON escapes and percent-encoding undone.
View decodedView(std::string_view text) {
    View v;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '/' || next == '\\' || next == '"') {
                v.push(next, i, i + 2);
                i += 2;
                continue;
            }
            if (next == 'n' || next == 'r' || next == 't' || next == 'b' || next == 'f') {
                i += 2;
                continue;
            }
            if (const long cp = next == 'u' ? hexAt(text, i + 2, 4) : -1; cp >= 0) {
                const auto point = static_cast<char32_t>(cp);
                if (point < 0xD800 || point > 0xDFFF) {
                    if (!isControl(point)) {
                        std::string bytes;
                        appendUtf8(bytes, point);
                        for (char b : bytes) v.push(b, i, i + 6);
                    }
                    i += 6;
                    continue;
                }
            }
        }
        if (c == '%') {
            if (const long b = hexAt(text, i + 1, 2); b >= 0) {
                if (b >= 0x20 && b != 0x7F) v.push(static_cast<char>(b), i, i + 3);
                i += 3;
                continue;
            }
        }
        if (const std::size_t n = controlAt(text, i)) {
            i += n;
            continue;
        }
        v.push(c, i, i + 1);
        ++i;
    }
    return v;
}

// base64(prefix zero bytes + secret) from its first character that holds
// bits of the secret only, padding included: how the secret reads inside a
// longer base64 text, or at its end.
std::string base64From(std::string_view secret, std::size_t prefix, bool urlSafe) {
    static constexpr std::string_view standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr std::string_view safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const std::string_view alphabet = urlSafe ? safe : standard;
    std::string bytes(prefix, '\0');
    bytes.append(secret);
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        unsigned group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = (group << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i) out.push_back(i <= n ? alphabet[(group >> (18 - 6 * i)) & 63] : '=');
    }
    return out.substr((prefix * 8 + 5) / 6);
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

SecretMask::SecretMask(std::string_view secret) {
    if (secret.size() < minMaskedSecret) return;
    auto add = [this](const std::string& spelling) {
        Needle needle;
        needle.run = std::min(minMaskedRun, spelling.size());
        const std::string lower = asciiLower(spelling);
        for (std::size_t i = 0; i + needle.run <= lower.size(); ++i) needle.windows.insert(lower.substr(i, needle.run));
        needles_.push_back(std::move(needle));
    };
    add(std::string(secret));
    // Encoded forms shorter than a run are left out: a few base64 letters
    // are found in ordinary words.
    for (std::size_t prefix = 0; prefix < 3; ++prefix) {
        for (bool urlSafe : {false, true}) {
            const std::string encoded = base64From(secret, prefix, urlSafe);
            if (encoded.size() >= minMaskedRun) add(encoded);
        }
    }
}

std::string SecretMask::apply(std::string_view text) const {
    if (needles_.empty()) return std::string(text);
    std::vector<Span> found;
    for (const View& view : {plainView(text), decodedView(text)}) {
        for (const Needle& needle : needles_) {
            for (std::size_t i = 0; i + needle.run <= view.chars.size(); ++i) {
                if (needle.windows.contains(view.chars.substr(i, needle.run)))
                    found.emplace_back(view.spans[i].first, view.spans[i + needle.run - 1].second);
            }
        }
    }
    if (found.empty()) return std::string(text);
    std::sort(found.begin(), found.end());
    std::string out;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < found.size();) {
        auto [from, to] = found[k++];
        // Whole characters only, so that the rest stays valid UTF-8.
        while (from > copied && isContinuation(text[from])) --from;
        for (;;) {
            while (k < found.size() && found[k].first <= to) to = std::max(to, found[k++].second);
            if (to >= text.size() || !isContinuation(text[to])) break;
            ++to;
        }
        out.append(text.substr(copied, from - copied));
        out.append(secretMark);
        copied = to;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace melvo
