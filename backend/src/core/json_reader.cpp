#include "core/json_reader.hpp"

#include <charconv>
#include <limits>

#include "core/format.hpp"
#include "core/json_number.hpp"
#include "core/text.hpp"

namespace melvo::json {

namespace {

// Texts of the reader's errors; they end up in log lines after a colon.
constexpr std::string_view syntaxErrorFormat = "第 %d 字节处 JSON 语法错误";
constexpr std::string_view controlCharFormat = "第 %d 字节处的 JSON 字符串含有控制字符";
constexpr std::string_view unexpectedEndMessage = "JSON 数据不完整";
constexpr std::string_view emptyMessage = "没有 JSON 数据";
constexpr std::string_view trailingDataFormat = "第 %d 字节处在 JSON 值之后还有多余内容";
constexpr std::string_view tooDeepFormat = "JSON 嵌套超过 %d 层";
constexpr std::string_view tooLargeMessage = "JSON 值超出了允许读取的长度";

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one value from `in` without recursion. When `more` is set, `in` is the
// readable part of a longer input, so running out of bytes means the value
// goes on beyond what may be read.
class Reader {
public:
    enum class Failure { none, syntax, end, depth };

    Reader(std::string_view in, bool more) : in_(in), more_(more) {}

    std::optional<Value> readValue();
    void skipSpace() {
        while (pos_ < in_.size() && isJsonSpace(in_[pos_])) ++pos_;
    }
    std::size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ >= in_.size(); }
    Failure failure() const { return failure_; }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        bool object;
        std::vector<Value> items;
        std::vector<Member> members;
        std::string key;
    };

    std::nullopt_t fail(Failure f, std::string text) {
        failure_ = f;
        error_ = std::move(text);
        return std::nullopt;
    }
    std::nullopt_t syntaxError() { return fail(Failure::syntax, formatText(syntaxErrorFormat, {pos_ + 1})); }
    std::nullopt_t unexpectedEnd() { return fail(Failure::end, std::string(unexpectedEndMessage)); }
    // A failure at the current byte: the input ran out, or the byte is wrong.
    std::nullopt_t failHere() { return atEnd() ? unexpectedEnd() : syntaxError(); }

    bool readString(std::string& out);
    std::optional<Value> readScalar();
    bool readKey(Frame& f);

    std::string_view in_;
    bool more_;
    std::size_t pos_ = 0;
    Failure failure_ = Failure::none;
    std::string error_;
};

// On entry pos_ is at the opening quote.
bool Reader::readString(std::string& out) {
    ++pos_;
    for (;;) {
        std::size_t start = pos_;
        while (pos_ < in_.size()) {
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        out.append(in_.substr(start, pos_ - start));
        if (atEnd()) return (unexpectedEnd(), false);

        const auto c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) return (fail(Failure::syntax, formatText(controlCharFormat, {pos_ + 1})), false);
        if (c >= 0x80) {
            std::size_t n = utf8SequenceLength(in_.substr(pos_));
            if (n == 0) {
                out.append("\xEF\xBF\xBD");
                ++pos_;
            } else {
                out.append(in_.substr(pos_, n));
                pos_ += n;
            }
            continue;
        }
        // A backslash escape.
        ++pos_;
        if (atEnd()) return (unexpectedEnd(), false);
        char e = in_[pos_];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': break;
            default: return (syntaxError(), false);
        }
        ++pos_;
        if (e != 'u') continue;

        const auto readHex4 = [this](char32_t& cp) {
            cp = 0;
            for (int k = 0; k < 4; ++k) {
                if (atEnd()) return (unexpectedEnd(), false);
                int h = hexValue(in_[pos_]);
                if (h < 0) return (syntaxError(), false);
                cp = cp * 16 + static_cast<char32_t>(h);
                ++pos_;
            }
            return true;
        };
        char32_t cp;
        if (!readHex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only a high surrogate escape directly followed by a low one forms a
            // character; anything else stands for U+FFFD, and an escape that
            // follows is read on its own.
            char32_t low = 0;
            bool paired = false;
            if (cp <= 0xDBFF && pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
                std::size_t save = pos_;
                pos_ += 2;
                if (!readHex4(low)) return false;
                paired = low >= 0xDC00 && low <= 0xDFFF;
                if (!paired) pos_ = save;
            }
            cp = paired ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
        }
        appendUtf8(out, cp);
    }
}

std::optional<Value> Reader::readScalar() {
    const char c = in_[pos_];
    if (c == '"') {
        std::string s;
        if (!readString(s)) return std::nullopt;
        return Value(std::move(s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        NumberScan scan = scanNumber(in_.substr(pos_));
        if (scan.outcome == NumberScan::Outcome::ok && pos_ + scan.end == in_.size() && more_) {
            // The digits may go on past what may be read.
            pos_ += scan.end;
            return unexpectedEnd();
        }
        if (scan.outcome != NumberScan::Outcome::ok) {
            pos_ += scan.end;
            return failHere();
        }
        Value v = Value::numberLiteral(std::string(in_.substr(pos_, scan.end)));
        pos_ += scan.end;
        return v;
    }
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (c != word[0]) continue;
        for (char w : word) {
            if (atEnd() || in_[pos_] != w) return failHere();
            ++pos_;
        }
        if (word == "null") return Value();
        return Value(word == "true");
    }
    return syntaxError();
}

// Reads `"key" :` into f.key, with the white space around the colon.
bool Reader::readKey(Frame& f) {
    skipSpace();
    if (atEnd() || in_[pos_] != '"') return (failHere(), false);
    f.key.clear();
    if (!readString(f.key)) return false;
    skipSpace();
    if (atEnd() || in_[pos_] != ':') return (failHere(), false);
    ++pos_;
    return true;
}

std::optional<Value> Reader::readValue() {
    std::vector<Frame> stack;
    for (;;) {
        // Expecting a value.
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        std::optional<Value> done;
        const char c = in_[pos_];
        if (c == '{' || c == '[') {
            if (stack.size() >= maxDepth) return fail(Failure::depth, formatText(tooDeepFormat, {maxDepth}));
            ++pos_;
            const bool object = c == '{';
            stack.push_back(Frame{object, {}, {}, {}});
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            if (in_[pos_] == (object ? '}' : ']')) {
                ++pos_;
                stack.pop_back();
                done = object ? Value::object() : Value::array();
            } else {
                if (object && !readKey(stack.back())) return std::nullopt;
                continue;
            }
        } else {
            done = readScalar();
            if (!done) return std::nullopt;
        }

        // A value is complete: hand it to the enclosing containers, closing
        // each one that ends right after it.
        for (;;) {
            if (stack.empty()) return done;
            Frame& f = stack.back();
            if (f.object) {
                f.members.emplace_back(std::move(f.key), std::move(*done));
            } else {
                f.items.push_back(std::move(*done));
            }
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            const char n = in_[pos_];
            if (n == ',') {
                ++pos_;
                if (f.object && !readKey(f)) return std::nullopt;
                break;
            }
            if (n != (f.object ? '}' : ']')) return syntaxError();
            ++pos_;
            done = f.object ? Value::object(std::move(f.members)) : Value::array(std::move(f.items));
            stack.pop_back();
        }
    }
}

}  // namespace

namespace {

// parseDocument's work; on failure `faultAt` is where it stopped.
Result<Value> readDocument(std::string_view text, std::size_t& faultAt) {
    Reader r(text, false);
    r.skipSpace();
    faultAt = r.pos();
    if (r.atEnd()) return Error{std::string(emptyMessage)};
    std::optional<Value> v = r.readValue();
    faultAt = r.pos();
    if (!v) return Error{r.error()};
    r.skipSpace();
    faultAt = r.pos();
    if (!r.atEnd()) return Error{formatText(trailingDataFormat, {r.pos() + 1})};
    return std::move(*v);
}

}  // namespace

Result<Value> parseDocument(std::string_view text) {
    std::size_t faultAt = 0;
    return readDocument(text, faultAt);
}

std::optional<std::size_t> documentFaultOffset(std::string_view text) {
    std::size_t faultAt = 0;
    if (readDocument(text, faultAt)) return std::nullopt;
    return faultAt;
}

Result<Value, BodyError> parseFirstValue(std::string_view body, std::size_t limit) {
    const bool more = body.size() > limit;
    Reader r(more ? body.substr(0, limit) : body, more);
    r.skipSpace();
    if (r.atEnd() && !more) return BodyError{false, std::string(emptyMessage)};
    std::optional<Value> v = r.readValue();
    if (v) return std::move(*v);
    if (r.failure() == Reader::Failure::end && more) return BodyError{true, std::string(tooLargeMessage)};
    return BodyError{false, r.error()};
}

ParsedText::ParsedText(std::string_view text) : text_(text) {
    if (auto v = parseDocument(text)) {
        own_ = std::move(*v);
        doc_ = &*own_;
    }
}

}  // namespace melvo::json
