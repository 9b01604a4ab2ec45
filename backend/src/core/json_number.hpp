#pragma once
// The JSON number grammar, shared by the reader (which scans numbers in a
// document) and the writer (which checks number literals before copying them).
#include <cstddef>
#include <string_view>

namespace melvo::json {

struct NumberScan {
    enum class Outcome { ok, invalid, incomplete };
    Outcome outcome = Outcome::invalid;
    std::size_t end = 0;  // one past the number (ok), or where it went wrong
};

// Scans the number at the start of s:
//   -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
// The longest match wins; whatever follows it is not looked at. `incomplete`
// means s ended where the grammar still needed a digit.
inline NumberScan scanNumber(std::string_view s) {
    std::size_t i = 0;
    const auto digit = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    const auto needDigit = [&](std::size_t at) {
        return NumberScan{at < s.size() ? NumberScan::Outcome::invalid : NumberScan::Outcome::incomplete, at};
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (!digit(i)) return needDigit(i);
    if (s[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digit(i)) return needDigit(i);
        while (digit(i)) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return needDigit(i);
        while (digit(i)) ++i;
    }
    return {NumberScan::Outcome::ok, i};
}

}  // namespace melvo::json
