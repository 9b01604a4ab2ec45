/*
 * Turns a Value tree into compact JSON text. encode() alternates between two steps: write the
 * pending value, pushing a frame if it is a container, then let the top frame pick its next child
 * or close. Keys and strings both go through appendQuoted(), which copies plain runs whole and
 * escapes what needs it. Frames point into the caller's tree instead of copying it, so the tree
 * must not change during the call.
 */
#include "core/json_writer.hpp"

#include <algorithm>
#include <vector>

#include "core/json_number.hpp"
#include "core/text.hpp"

namespace melvo::json {

namespace {

constexpr std::string_view badNumberMessage = "不是合法的 JSON 数字";

// Bytes copied as they are: printable ASCII other than " \ < > &.
bool plainByte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendEscapedByte(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
        case '"': out.append("\\\""); return;
        case '\\': out.append("\\\\"); return;
        case '\b': out.append("\\b"); return;
        case '\f': out.append("\\f"); return;
        case '\n': out.append("\\n"); return;
        case '\r': out.append("\\r"); return;
        case '\t': out.append("\\t"); return;
        default:
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
    }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        while (i < s.size() && plainByte(static_cast<unsigned char>(s[i]))) ++i;
        out.append(s.substr(start, i - start));
        if (i == s.size()) break;

        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            appendEscapedByte(out, c);
            ++i;
            continue;
        }
        std::size_t n = utf8SequenceLength(s.substr(i));
        // The replacement is written as six ASCII characters, unlike a valid U+FFFD in the input,
        // which is copied as its three bytes.
        if (n == 0) {
            out.append("\\ufffd");
            ++i;
        } else if (n == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            // U+2028 and U+2029 end a line inside a JavaScript string literal.
            out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            i += 3;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out.push_back('"');
}

// Written with an explicit stack: trees from the reader may be maxDepth deep.
Result<std::string> encode(const Value& root) {
    struct Frame {
        const Value* container;
        std::vector<const Member*> members;  // in output order; empty for arrays
        std::size_t next = 0;
    };
    std::string out;
    std::vector<Frame> stack;
    // The value to write next; null while the top frame decides.
    const Value* pending = &root;
    for (;;) {
        if (pending) {
            const Value& v = *pending;
            pending = nullptr;
            switch (v.kind()) {
                case Value::Kind::Null: out.append("null"); break;
                case Value::Kind::Bool: out.append(v.asBool() ? "true" : "false"); break;
                case Value::Kind::Number: {
                    // The scan accepts a valid start, so its end must also be the end of the text:
                    // "1.5x" scans well up to 3 but has 4 bytes and is refused. The text written
                    // so far is then dropped with out.
                    NumberScan scan = scanNumber(v.text());
                    if (scan.outcome != NumberScan::Outcome::ok || scan.end != v.text().size()) {
                        return Error{std::string(badNumberMessage)};
                    }
                    out.append(v.text());
                    break;
                }
                case Value::Kind::String: appendQuoted(out, v.text()); break;
                case Value::Kind::Array:
                    out.push_back('[');
                    stack.push_back({&v, {}});
                    break;
                case Value::Kind::Object:
                case Value::Kind::Record: {
                    out.push_back('{');
                    Frame f{&v, {}};
                    f.members.reserve(v.members().size());
                    for (const Member& m : v.members()) f.members.push_back(&m);
                    // Sorting pointers leaves the tree as it was. A stable sort keeps repeated
                    // keys in the order they were added: b:1, a:2, a:3 comes out as a:2, a:3, b:1.
                    if (v.kind() == Value::Kind::Object) {
                        // std::string compares as unsigned bytes, i.e. UTF-8 byte order.
                        std::stable_sort(f.members.begin(), f.members.end(),
                                         [](const Member* a, const Member* b) { return a->first < b->first; });
                    }
                    stack.push_back(std::move(f));
                    break;
                }
            }
        }
        // True after a scalar root and once the outermost container has closed.
        if (stack.empty()) break;
        Frame& f = stack.back();
        if (f.container->kind() == Value::Kind::Array) {
            const auto& items = f.container->items();
            if (f.next < items.size()) {
                if (f.next > 0) out.push_back(',');
                // next moves on before the child is written, because a container child pushes a
                // frame and may reallocate the stack, leaving f dangling; the next round fetches f
                // afresh.
                pending = &items[f.next++];
            } else {
                out.push_back(']');
                stack.pop_back();
            }
        } else {
            if (f.next < f.members.size()) {
                if (f.next > 0) out.push_back(',');
                const Member& m = *f.members[f.next++];
                appendQuoted(out, m.first);
                out.push_back(':');
                pending = &m.second;
            } else {
                out.push_back('}');
                stack.pop_back();
            }
        }
    }
    return out;
}

}  // namespace melvo::json
