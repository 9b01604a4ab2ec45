#pragma once
// The provider's model list as the connection check reads it: its pages,
// and the ids the check compares and shows. Pure; the check fetches.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvo {

inline constexpr std::size_t maxListedModels = 200;
// Models read from a list that comes in pages, for telling whether the
// owner's model is listed.
inline constexpr std::size_t maxCheckedModels = 1000;

// One page of a model-list reply ({"data":[{"id":…},…]}, or "models" for
// some providers): its ids in order, trimmed, without a leading "models/",
// and the id to ask after for the next page when "has_more" is true.
// Nothing when the body is no such list.
struct ModelPage {
    std::vector<std::string> ids;
    std::optional<std::string> nextAfter;
};
std::optional<ModelPage> readModelPage(std::string_view body);

// The ids of a list's pages together, every trace of `apiKey` masked (a
// provider may list the key it was given), sorted, without repeats: what the
// check compares the owner's model with.
std::vector<std::string> readModelIds(std::vector<std::string> pageIds, std::string_view apiKey);

// The ids of a one-page model-list reply as the settings page shows them:
// as above, at most 200. Nothing when the body is no such list.
std::optional<std::vector<std::string>> readModelIds(std::string_view body, std::string_view apiKey = {});

// A model id as lists and owners write it, without a leading "models/".
std::string_view bareModelId(std::string_view id);

}  // namespace melvo
