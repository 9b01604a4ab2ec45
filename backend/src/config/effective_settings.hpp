#pragma once
// How config.json and the environment combine. Nothing here is kept: every
// request that needs settings resolves them afresh.
#include <initializer_list>
#include <string>
#include <string_view>

#include "config/config_file.hpp"
#include "server/server.hpp"

namespace melvo {

struct aiSettings {
    bool enabled = false;
    std::string provider = "openai";
    std::string apiUrl;
    std::string apiKey;
    std::string model;
};

// The first text that is non-empty after trimming, trimmed; empty when none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// "1", "on", "yes", "true" in any letter case, white space around allowed.
bool envBool(std::string_view text);

// Only the AI section of cfg is used; the file wins wherever it holds a value.
aiSettings resolveAIConfig(const FileConfig& cfg, const EnvLookup& env);

// True when enabled and the endpoint, key and model are all present.
bool aiUsable(const aiSettings& s);

struct navidromeSettings {
    std::string serverUrl;
    std::string username;
    std::string password;
};

navidromeSettings effectiveNavidrome(const FileConfig& cfg, const EnvLookup& env);

struct currentSettings {
    FileConfig file;
    aiSettings ai;
};

// Finds and reads config.json afresh, then resolves it against srv.env.
// Blocking disk read: call from runBlocking where a stall matters.
currentSettings currentConfig(const server& srv);

}  // namespace melvo
