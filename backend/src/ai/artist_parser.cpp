#include "ai/artist_parser.hpp"

#include <re2/re2.h>

#include "ai/patterns.hpp"
#include "ai/string_array.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

std::string withoutQuotes(std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, nameQuotePattern(), "");
    return out;
}

class NameTaker {
public:
    NameTaker(const NameSet& allowed, std::int64_t limit) : allowed_(allowed), limit_(limit) {}

    bool full() const { return static_cast<std::int64_t>(result_.size()) >= limit_; }
    bool allowed(const std::string& name) const { return allowed_.count(name) > 0; }

    void take(const std::string& name) {
        if (name.empty() || full() || !allowed(name) || !taken_.insert(name).second) return;
        result_.push_back(name);
    }

    std::vector<std::string>& result() { return result_; }

private:
    const NameSet& allowed_;
    std::int64_t limit_;
    NameSet taken_;
    std::vector<std::string> result_;
};

}  // namespace

std::vector<std::string> nameVariants(std::string_view line) {
    const std::string_view trimmed = trimSpace(line);
    if (trimmed.empty()) return {};
    std::vector<std::string> variants{std::string(trimmed), withoutQuotes(trimmed)};
    re2::StringPiece rest(trimmed.data(), trimmed.size());
    if (RE2::Consume(&rest, listMarkerPattern())) {
        const std::string_view item = trimSpace(std::string_view(rest.data(), rest.size()));
        variants.emplace_back(item);
        variants.push_back(withoutQuotes(item));
    }
    return variants;
}

std::vector<std::string> parseArtistNames(std::string_view reply, const NameSet& allowed, std::int64_t limit) {
    if (limit <= 0) return {};
    NameTaker names(allowed, limit);

    re2::StringPiece found;
    const re2::StringPiece text(reply.data(), reply.size());
    if (jsonArrayPattern().Match(text, 0, text.size(), RE2::UNANCHORED, &found, 1)) {
        if (auto elements = decodeStringArray(std::string_view(found.data(), found.size()))) {
            for (const std::string& element : *elements) names.take(std::string(trimSpace(element)));
            if (!names.result().empty()) return std::move(names.result());
        }
    }

    std::string_view rest = reply;
    while (!names.full()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        for (const std::string& variant : nameVariants(line)) {
            if (!names.allowed(variant)) continue;
            names.take(variant);
            break;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::move(names.result());
}

}  // namespace melvo
