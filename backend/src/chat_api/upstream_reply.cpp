#include "chat_api/upstream_reply.hpp"

#include "chat_api/upstream_failure.hpp"
#include "core/json_binder.hpp"
#include "core/json_reader.hpp"
#include "core/secret_mask.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

using Kind = json::Value::Kind;

constexpr std::size_t maxMaskedErrorBytes = 65536;

std::string_view stringMember(const json::Value* v, std::string_view name) {
    const json::Value* m = v ? json::memberMatching(*v, name) : nullptr;
    return m && m->kind() == Kind::String ? std::string_view(m->text()) : std::string_view();
}

bool blank(std::string_view s) { return trimSpace(s).empty(); }

bool looksLikeHtml(std::string_view text) {
    const std::string lower = asciiLower(text.substr(0, 1024));
    return lower.starts_with('<') || lower.find("<html") != std::string::npos ||
           lower.find("<!doctype") != std::string::npos;
}

// The error's message as the upstream wrote it (not yet cleaned).
std::string_view rawErrorText(const json::Value& body) {
    const json::Value* holder = errorHolder(body);
    if (!holder) return {};
    if (holder->kind() == Kind::String) return holder->text();
    const json::Value* error = json::memberMatching(*holder, "error");
    if (error && error->kind() == Kind::String && !blank(error->text())) return error->text();
    // MiniMax reports failures in "base_resp", also under status 200.
    const json::Value* baseResp = json::memberMatching(*holder, "base_resp");
    for (std::string_view text : {stringMember(error, "message"), stringMember(holder, "message"),
                                  stringMember(holder, "detail"), stringMember(baseResp, "status_msg")}) {
        if (!blank(text)) return text;
    }
    // A validation failure's list: {"detail":[{"msg":…,"loc":[…]}]}, also
    // inside an object "message".
    for (const json::Value* m : {json::memberMatching(*holder, "detail"), json::memberMatching(*holder, "message")}) {
        const json::Value* list = m && m->isObject() ? json::memberMatching(*m, "detail") : m;
        if (!list || list->kind() != Kind::Array || list->items().empty()) continue;
        if (const std::string_view text = stringMember(&list->items().front(), "msg"); !blank(text)) return text;
    }
    // {"success":false,"errors":[{"message":…}]}, and a failure reported
    // inside the first choice of an otherwise ordinary reply.
    for (std::string_view list : {std::string_view("errors"), std::string_view("choices")}) {
        const json::Value* items = json::memberMatching(*holder, list);
        if (!items || items->kind() != Kind::Array || items->items().empty()) continue;
        const json::Value& first = items->items().front();
        if (first.kind() == Kind::String && !blank(first.text())) return first.text();
        const json::Value* inner = list == "choices" ? json::memberMatching(first, "error") : &first;
        if (inner && inner->kind() == Kind::String && !blank(inner->text())) return inner->text();
        if (const std::string_view text = stringMember(inner, "message"); !blank(text)) return text;
    }
    return {};
}

// The upstream's own words, JSON escapes decoded, not yet cleaned or cut.
// White space that JSON does not allow may stand around a document; only
// such a body is parsed a second time, without it.
std::string uncutErrorText(const json::ParsedText& body) {
    if (body.doc()) return std::string(rawErrorText(*body.doc()));
    const std::string_view text = trimSpace(body.text());
    if (text.size() != body.text().size()) {
        if (auto trimmed = json::parseDocument(text)) return std::string(rawErrorText(*trimmed));
    }
    if (text.size() > maxPlainErrorBytes || looksLikeHtml(text)) return {};
    return std::string(text);
}

// Control characters out (tab and line breaks as one space), trimmed, cut.
std::string cleanErrorText(std::string_view raw) {
    const std::string valid = dropInvalidUtf8(raw);
    std::string out;
    std::size_t chars = 0;
    const std::string_view s = valid;
    for (std::size_t i = 0; i < s.size() && chars < maxUpstreamErrorChars;) {
        const std::size_t n = utf8SequenceLength(s.substr(i));
        const auto b0 = static_cast<unsigned char>(s[i]);
        const auto b1 = n > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        const bool c0 = n == 1 && (b0 < 0x20 || b0 == 0x7F);
        const bool c1 = n == 2 && b0 == 0xC2 && b1 <= 0x9F;  // U+0080..U+009F
        const bool lineBreak = s.substr(i, n) == "\u2028" || s.substr(i, n) == "\u2029";
        if (lineBreak || (c0 && (b0 == '\t' || b0 == '\n' || b0 == '\r'))) {
            if (!out.empty() && out.back() != ' ') {
                out.push_back(' ');
                ++chars;
            }
        } else if (!c0 && !c1) {
            out.append(s.substr(i, n));
            ++chars;
        }
        i += n;
    }
    return std::string(trimSpace(out));
}

bool saysUnsupported(std::string_view lower) {
    return containsAny(lower, {"unsupported", "not supported", "does not support", "only the default"});
}

}  // namespace

const json::Value* errorHolder(const json::Value& body) {
    if (body.kind() == Kind::Array) return body.items().empty() ? nullptr : &body.items().front();
    return &body;
}

std::string upstreamErrorText(const json::ParsedText& body) { return cleanErrorText(uncutErrorText(body)); }

std::string upstreamWords(const json::ParsedText& body, std::string_view apiKey) {
    // Masked before the cut, which would leave a key it halves unfound. The
    // first 64 KiB bound the work; masking takes runs of the key wherever
    // they are, so cutting there hides nothing from it.
    std::string text = uncutErrorText(body);
    // Most replies hold no words at all; preparing the mask costs more than
    // reading the reply.
    if (text.empty()) return text;
    if (text.size() > maxMaskedErrorBytes) text.resize(maxMaskedErrorBytes);
    return cleanErrorText(maskSecret(dropInvalidUtf8(text), apiKey));
}

std::string replyOpening(std::string_view body, std::string_view apiKey) {
    return cleanErrorText(maskSecret(dropInvalidUtf8(body.substr(0, maxMaskedErrorBytes)), apiKey));
}

RefusedParameter refusedParameter(const json::ParsedText& reply) {
    const std::string_view body = reply.text();
    std::string param, code, message;
    if (const json::Value* v = reply.doc()) {
        const json::Value* holder = errorHolder(*v);
        const json::Value* error = holder ? json::memberMatching(*holder, "error") : nullptr;
        param = asciiLower(stringMember(error, "param"));
        code = asciiLower(stringMember(error, "code"));
        message = asciiLower(rawErrorText(*v));
    } else if (!looksLikeHtml(body)) {
        message = asciiLower(body.substr(0, maxPlainErrorBytes));
    }
    const std::string whole = asciiLower(body.substr(0, maxPlainErrorBytes * 8));
    // A prompt too long for the model names max_tokens too, yet refuses nothing.
    if (saysContextLength(message) || saysContextLength(code)) return RefusedParameter::none;
    if (param == "enable_thinking" || message.find("enable_thinking") != std::string::npos ||
        whole.find("\"enable_thinking\"") != std::string::npos)
        return RefusedParameter::enableThinking;
    // A validation failure names the field in its "loc", not in its words.
    if (whole.find("extra_forbidden") != std::string::npos ||
        whole.find("extra inputs are not permitted") != std::string::npos) {
        if (whole.find("\"max_tokens\"") != std::string::npos) return RefusedParameter::maxTokens;
        if (whole.find("\"temperature\"") != std::string::npos) return RefusedParameter::temperature;
    }
    const bool unsupported = code.starts_with("unsupported") || saysUnsupported(message);
    if (!param.empty()) {
        if (param == "max_tokens" && (unsupported || message.find("max_completion_tokens") != std::string::npos)) {
            return RefusedParameter::maxTokens;
        }
        if (param == "temperature" && unsupported) return RefusedParameter::temperature;
        return RefusedParameter::none;
    }
    if (message.find("max_tokens") != std::string::npos &&
        (unsupported || message.find("max_completion_tokens") != std::string::npos)) {
        return RefusedParameter::maxTokens;
    }
    if (message.find("temperature") != std::string::npos && unsupported) return RefusedParameter::temperature;
    return RefusedParameter::none;
}

bool isErrorReply(const json::ParsedText& body) {
    const json::Value* v = body.doc();
    if (!v) return false;
    const json::Value* holder = errorHolder(*v);
    if (!holder || !holder->isObject()) return false;
    const auto isError = [](const json::Value* error) {
        return error && (error->isObject() || (error->kind() == Kind::String && !blank(error->text())));
    };
    if (isError(json::memberMatching(*holder, "error"))) return true;
    if (stringMember(holder, "object") == "error" || stringMember(holder, "type") == "error") return true;
    const json::Value* success = json::memberMatching(*holder, "success");
    if (success && success->kind() == Kind::Bool && !success->asBool()) return true;
    // A failure inside the first choice, which then holds no answer.
    const json::Value* choices = json::memberMatching(*holder, "choices");
    if (choices && choices->kind() == Kind::Array && !choices->items().empty()) {
        const json::Value& first = choices->items().front();
        if (isError(json::memberMatching(first, "error"))) return true;
    }
    return false;
}

ModelAnswer readModelAnswer(const json::ParsedText& body, const WireFormat& format) {
    return body.doc() ? format.answer(*body.doc()) : ModelAnswer{};
}

bool stoppedEmptyForLength(const json::ParsedText& body, const WireFormat& format) {
    return body.doc() && format.stoppedEmpty(*body.doc());
}

}  // namespace melvo
