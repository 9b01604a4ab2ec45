#include "ai_check/model_list.hpp"

#include <algorithm>

#include "core/json_reader.hpp"
#include "core/secret_mask.hpp"
#include "core/text.hpp"

namespace melvo {

// A model id as lists and owners write it, without a leading "models/".
std::string_view bareModelId(std::string_view id) {
    return id.starts_with("models/") ? id.substr(std::string_view("models/").size()) : id;
}

std::optional<ModelPage> readModelPage(std::string_view body) {
    auto doc = json::parseDocument(body);
    if (!doc || !doc->isObject()) return std::nullopt;
    const json::Value* list = doc->find("data");
    if (!list) list = doc->find("models");
    if (!list || list->kind() != json::Value::Kind::Array) return std::nullopt;
    ModelPage page;
    for (const json::Value& item : list->items()) {
        // Gemini's native list names its models in "name".
        const json::Value* id = item.isObject() ? item.find("id") : nullptr;
        if (!id && item.isObject()) id = item.find("name");
        if (!id || id->kind() != json::Value::Kind::String) continue;
        const std::string_view bare = trimSpace(bareModelId(trimSpace(id->text())));
        if (!bare.empty()) page.ids.emplace_back(bare);
    }
    const json::Value* more = doc->find("has_more");
    const json::Value* last = doc->find("last_id");
    if (more && more->kind() == json::Value::Kind::Bool && more->asBool() && last &&
        last->kind() == json::Value::Kind::String && !last->text().empty()) {
        page.nextAfter = last->text();
    }
    return page;
}

std::vector<std::string> readModelIds(std::vector<std::string> ids, std::string_view apiKey) {
    const SecretMask mask(apiKey);
    for (std::string& id : ids) id = mask.apply(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::optional<std::vector<std::string>> readModelIds(std::string_view body, std::string_view apiKey) {
    auto page = readModelPage(body);
    if (!page) return std::nullopt;
    std::vector<std::string> ids = readModelIds(std::move(page->ids), apiKey);
    if (ids.size() > maxListedModels) ids.resize(maxListedModels);
    return ids;
}

}  // namespace melvo
