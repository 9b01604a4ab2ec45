#pragma once
// The plain-text guide written once beside config.json in the documents
// folder, so that the file explains itself where the owner finds it.
#include <string_view>

namespace melvo {

extern const std::string_view configGuideText;

}  // namespace melvo
