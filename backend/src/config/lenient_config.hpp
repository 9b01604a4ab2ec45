#pragma once
// A forgiving reading of config.json, for the settings page's form only: a
// file a person left with a comment or a trailing comma still fills the form,
// so that a save does not start from blanks. The service's own reading for
// requests stays the strict one (config_file.hpp). Pure.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.hpp"

namespace melvo {

// text with every // and /* */ comment and every comma that stands right
// before a closing brace or bracket (comments between them allowed) turned
// into spaces, outside strings only. Line feeds and carriage returns stay,
// and so does every other byte, so that offsets and lines are unchanged.
std::string blankCommentsAndTrailingCommas(std::string_view text);

// The fields of data that can be read: the bytes blanked as above, read by
// the one JSON reader, then each member bound on its own, so that a value of
// the wrong type costs only its own field (inside the AI section too). The
// empty configuration when the blanked text is still not one JSON object.
// Equals parseFileConfig for every file the strict reading accepts.
FileConfig readConfigLeniently(std::string_view data);

// A place in a text as an editor shows it: 1-based line, and 1-based column
// counted in characters (each byte that is not valid UTF-8 counts as one; a
// byte-order mark at the very start does not count).
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
    bool operator==(const TextPosition&) const = default;
};
TextPosition positionAt(std::string_view text, std::size_t offset);

// Where the strict reading of data stops, in data's own lines and columns;
// nothing when it does not stop at a place (the bytes are one JSON document,
// perhaps with a value of the wrong type).
std::optional<TextPosition> strictFaultPosition(std::string_view data);

// A comma with nothing after it, the slip a hand edit makes most often: the
// strict reading stops at a closing "}" or "]" with only white space between
// it and a comma. The comma's place, and whether only white space follows it
// on its line; nothing for any other fault.
struct StrayComma {
    TextPosition at;
    bool endsLine = false;
    bool operator==(const StrayComma&) const = default;
};
std::optional<StrayComma> strayComma(std::string_view data);

}  // namespace melvo
