#include "http/message.hpp"

#include "core/text.hpp"

namespace melvo::http {

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& f : fields_) {
        if (asciiIEquals(f.name, name)) return std::string_view(f.value);
    }
    return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
    remove(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    fields_.push_back({std::string(name), std::string(value)});
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return asciiIEquals(f.name, name); });
}

std::uint64_t Response::bodyLength() const {
    if (!file) return bodyText().size();
    std::uint64_t n = 0;
    for (const auto& piece : pieces) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            n += text->size();
        } else {
            n += std::get<FileRange>(piece).length;
        }
    }
    return n;
}

Response plainTextError(int status, std::string_view text) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", "text/plain; charset=utf-8");
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.body = std::string(text);
    r.body += '\n';
    return r;
}

}  // namespace melvo::http
