#pragma once
// HTTP dates: written as IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), read
// in any of the three forms HTTP allows (IMF-fixdate, RFC 850, asctime).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

// IMF-fixdate of a Unix time in whole seconds; nullopt for a time whose year
// does not fit four digits (years 1 to 9999 do).
std::optional<std::string> formatHttpDate(std::int64_t unixSeconds);

// Unix time in whole seconds of an HTTP date; nullopt when the text is no
// valid date in one of the three forms. Surrounding white space is
// allowed; month, weekday and "GMT" match without regard to letter case.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace melvo
