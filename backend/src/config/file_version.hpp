#pragma once
// The version of config.json that a page loaded, as an HTTP entity tag, and
// the If-Match test a save makes against the file as it is, so that a hand
// edit made while the page was open is never overwritten unseen. Pure.
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

// A strong entity tag (with its quotes) of the file at path as read: from the
// path and the bytes; path empty means there is no file, and bytes nothing
// means the file cannot be read. Any change of the bytes or of the path gives
// another tag.
std::string fileVersionTag(std::string_view path, const std::optional<std::string>& bytes);

// Whether a save with this If-Match header value may replace the file whose
// tag is current (fileExists false: no file at all). "*" matches any file
// that exists; otherwise one of the listed strong tags must equal current
// (the tag of no file included: the page saw none and there is still none).
// Weak tags (W/"...") never match, and neither does a value that is not a
// list of tags.
bool ifMatchAllows(std::string_view ifMatch, std::string_view current, bool fileExists);

}  // namespace melvo
