#pragma once
// Obsolete line folding (a header line continued on a line that starts with a
// space or tab). The parser joins such lines, so a folded Transfer-Encoding
// reads as chunked here while a proxy in front may have read it otherwise:
// the two would disagree on where a request ends. Every fold is refused.
#include <string_view>

namespace melvo::http {

// True when the head (request line and fields, as received) continues a line
// on the next one.
bool foldsALine(std::string_view head);

}  // namespace melvo::http
