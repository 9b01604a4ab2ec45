#pragma once
// The sign-in page of the settings password: one self-contained HTML file
// (backend/sign_in_page, built into the program) with no script, so that it
// works whatever state the settings page's own files are in.
#include <string_view>

#include "http/message.hpp"
#include "settings/embedded_assets.hpp"

namespace melvo {

const EmbeddedAssets& signInAssets();

// The page with `problem` (one of this service's own texts, empty for none)
// shown under the field, answered with `status`. It may not be framed, and
// its form may only post to this service.
http::Response signInPage(int status, std::string_view problem);

}  // namespace melvo
