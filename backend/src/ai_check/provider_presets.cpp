#include "ai_check/provider_presets.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "settings/embedded_assets.hpp"

namespace melvo {

namespace {

const std::string* textOf(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v != nullptr && v->kind() == json::Value::Kind::String ? &v->text() : nullptr;
}

}  // namespace

std::optional<std::vector<ProviderPreset>> readProviderPresets(std::string_view text) {
    auto doc = json::parseDocument(text);
    const json::Value* list = doc && doc->isObject() ? doc->find("presets") : nullptr;
    if (!list || list->kind() != json::Value::Kind::Array) return std::nullopt;
    std::vector<ProviderPreset> out;
    for (const json::Value& item : list->items()) {
        if (!item.isObject()) return std::nullopt;
        const std::string* id = textOf(item, "id");
        const std::string* name = textOf(item, "name");
        const std::string* format = textOf(item, "format");
        const json::Value* addresses = item.find("addresses");
        if (!id || !name || !format || !providerNamed(*format) || !addresses || !addresses->isObject())
            return std::nullopt;
        ProviderPreset p{*id, *name, *providerNamed(*format), {}, {}, false};
        for (const auto& [form, address] : addresses->members()) {
            if (!providerNamed(form) || address.kind() != json::Value::Kind::String) return std::nullopt;
            p.addresses[*providerNamed(form)] = address.text();
        }
        if (const json::Value* hosts = item.find("hosts"); hosts && hosts->kind() == json::Value::Kind::Array) {
            for (const json::Value& h : hosts->items()) {
                if (h.kind() == json::Value::Kind::String) p.hosts.push_back(asciiLower(h.text()));
            }
        }
        const json::Value* keyless = item.find("keyless");
        p.keyless = keyless && keyless->kind() == json::Value::Kind::Bool && keyless->asBool();
        out.push_back(std::move(p));
    }
    return out;
}

const std::vector<ProviderPreset>& providerPresets() {
    static const std::vector<ProviderPreset> presets = [] {
        const auto& assets = builtInAssets();
        const auto it = assets.find(providerPresetsFile);
        if (it == assets.end()) return std::vector<ProviderPreset>{};
        return readProviderPresets(it->second).value_or(std::vector<ProviderPreset>{});
    }();
    return presets;
}

const ProviderPreset* presetForAddress(std::string_view url, const std::vector<ProviderPreset>& presets) {
    const auto parsed = parseHttpUrl(trimSpace(url));
    if (!parsed) return nullptr;
    std::string host = parsed->host;
    while (host.ends_with('.')) host.pop_back();
    for (const ProviderPreset& p : presets) {
        for (const std::string& domain : p.hosts) {
            if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                   host[host.size() - domain.size() - 1] == '.'))
                return &p;
        }
    }
    return nullptr;
}

}  // namespace melvo
