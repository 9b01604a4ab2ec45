#include "ai/prompt_template.hpp"

namespace melvo {

std::string fillPrompt(std::string_view format, std::initializer_list<promptValue> values) {
    std::string out;
    out.reserve(format.size());
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const bool placeholder = format[i] == '%' && i + 1 < format.size() &&
                                 (format[i + 1] == 's' || format[i + 1] == 'd') && next != values.end();
        if (!placeholder) {
            out.push_back(format[i]);
            continue;
        }
        if (const auto* text = std::get_if<std::string_view>(&*next)) {
            out.append(*text);
        } else {
            out.append(std::to_string(std::get<std::int64_t>(*next)));
        }
        ++next;
        ++i;
    }
    return out;
}

}  // namespace melvo
