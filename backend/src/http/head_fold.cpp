#include "http/head_fold.hpp"

namespace melvo::http {

bool foldsALine(std::string_view head) {
    // A field line never starts with white space; the blank line ending the
    // head is followed by the body, which is not looked at.
    for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
         at = head.find('\n', at + 1)) {
        const char next = head[at + 1];
        if (next == ' ' || next == '\t') return true;
        if (next == '\r' || next == '\n') return false;
    }
    return false;
}

}  // namespace melvo::http
