#pragma once
// Content types of static files by extension: the front-end's own table
// first, then the host's registry (a built-in list of common types extended
// by /etc/mime.types, read once), then "application/octet-stream".
#include <string>
#include <string_view>
#include <unordered_map>

namespace melvo {

// The last element's text from its last "." to the end, dot included; empty
// when the last element has no dot.
std::string_view fileExtension(std::string_view path);

std::string contentTypeFor(std::string_view filePath);

// Extension (lower case, with its dot) to media type.
using MediaTypeTable = std::unordered_map<std::string, std::string>;

// Adds the entries of a mime.types text ("type ext ext ...", "#" comments)
// that `table` does not have yet; text types get "; charset=utf-8".
void addMimeTypes(MediaTypeTable& table, std::string_view mimeTypesText);

// The built-in list of common types.
MediaTypeTable builtinMediaTypes();

// The host's registry, built on first use and never changed afterwards.
const MediaTypeTable& hostMediaTypes();

}  // namespace melvo
