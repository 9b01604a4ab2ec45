#pragma once
// The names or ids a request offered, looked up as models write them: in
// another letter case, or in full-width letters (ＡＩＭＥＲ for Aimer). A
// lookup answers with the offered spelling, so nothing the model spelled its
// own way reaches the player.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace melvo {

// The text with full-width ASCII forms (U+FF01–U+FF5E) and the ideographic
// space made half-width, and ASCII letters made lower case. Other bytes stay.
std::string foldCaseAndWidth(std::string_view text);

class OfferedNames {
public:
    explicit OfferedNames(const std::unordered_set<std::string>& offered);

    // The offered spelling of `text`: itself when offered as written, else
    // the one offered name it folds to. Nothing when none, or when two
    // offered names fold alike and the text is neither of them as written.
    std::optional<std::string> find(std::string_view text) const;
    bool empty() const { return offered_.empty(); }

private:
    const std::unordered_set<std::string>& offered_;
    std::unordered_map<std::string, std::string> byFolded_;  // "" when two offered names fold alike
};

}  // namespace melvo
