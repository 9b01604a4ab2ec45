/*
 * Scans the format once, left to right, taking the next argument at each placeholder; with the
 * single value 3, "%d of %s" gives "3 of %s".
 */
#include "core/format.hpp"

namespace melvo {

std::string formatText(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A percent sign in last place is copied as text, which also keeps the read at i + 1 in
        // range.
        if (c != '%' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        char verb = format[i + 1];
        if (verb == '%') {
            out.push_back('%');
            ++i;
        } else if ((verb == 's' || verb == 'd' || verb == 'v') && next != args.end()) {
            out.append(next->text());
            ++next;
            ++i;
        } else {
            // An unknown verb, or a placeholder without a value, stays as written.
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace melvo
