#pragma once
// How config.json and the environment combine. Nothing here is kept: every
// request that needs settings resolves them afresh.
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.hpp"
#include "config/provider.hpp"
#include "core/env.hpp"
#include "core/file_io.hpp"

namespace melvo {

struct AiSettings {
    bool enabled = false;
    Provider provider = Provider::openAi;
    std::string apiUrl;
    std::string apiKey;
    std::string model;
    // The owner's time limit for model calls in seconds (1 to 600); 0 when
    // none is set and AI_TIMEOUT_MS counts.
    std::int64_t timeoutSeconds = 0;
    // AI_API_KEY was set but kept back: the address in effect is not on
    // AI_API_URL's server and the file holds no key of its own.
    bool envKeyWithheld = false;
};

// The first text that is non-empty after trimming, trimmed; empty when none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// "1", "on", "yes", "true" in any letter case, white space around allowed.
bool envBool(std::string_view text);

// Only the AI section of cfg is used; a section is complete (and turns AI on
// when it does not say) with its own address, model and key, the key only
// where keyOptionalFor asks for one. The file wins wherever it holds a value,
// except for the provider: it follows the address (the file's word counts when
// the file holds its own address; otherwise AI_PROVIDER, then the file's word).
// The key from AI_API_KEY belongs to AI_API_URL's server: it is used only while
// the address in effect has that address's scheme, host and port (see
// mayStoredSecretGoTo); otherwise the key is empty and envKeyWithheld set.
AiSettings resolveAiConfig(const FileConfig& cfg, const EnvLookup& env);

// Whether AI settings with this address are complete without a key: a model
// on this machine or the home network (isLocalNetworkHost) often takes calls
// without one, and a call with no key sends no key header. Anywhere else a
// key is needed.
bool keyOptionalFor(std::string_view apiUrl);

// True when enabled and the endpoint, key and model are all present, the key
// only where keyOptionalFor asks for one.
bool aiUsable(const AiSettings& s);

struct NavidromeSettings {
    std::string serverUrl;
    std::string username;
    std::string password;
    // NAVIDROME_PASSWORD was kept back from the file's address, which is not
    // on NAVIDROME_URL's server.
    bool envPasswordWithheld = false;
};

// The file's values where they are not blank, else the environment's. The
// environment's password belongs to NAVIDROME_URL's server, as the AI key to
// AI_API_URL's: under an address of the file's own on another server (see
// mayStoredSecretGoTo) the password is empty and envPasswordWithheld set.
NavidromeSettings effectiveNavidrome(const FileConfig& cfg, const EnvLookup& env);

struct CurrentSettings {
    FileConfig file;
    AiSettings ai;
    std::string path;  // the config.json read; empty when none was found
    // Why that file cannot be used (configProblemText), so that what is off
    // because of it can say so; empty when it is usable or there is none.
    std::string problem;
};

class ConfigStore;
class KeptReading;

template <class T>
class JoinedRead;

// Where settings come from: the file the store finds, and the environment.
struct ConfigSources {
    std::shared_ptr<ConfigStore> store;
    EnvLookup env;
    // currentConfig on the blocking pool, shared by the requests that ask at
    // the same moment (config/fresh_settings.hpp).
    std::shared_ptr<JoinedRead<CurrentSettings>> reads;
    // The last reading of the file, for as long as it is at the same version
    // (see FileVersion); null: every read parses the file.
    std::shared_ptr<KeptReading> kept = nullptr;
};

// What reading config.json gave, kept with the version of the file read.
// Thread-safe.
class KeptReading {
public:
    struct Reading {
        FileVersion version;
        FileConfig file;
        std::string problem;
    };
    std::optional<Reading> at(const std::string& path, const FileVersion& version) const;
    void keep(const std::string& path, Reading reading);

private:
    mutable std::mutex mutex_;
    std::string path_;
    std::optional<Reading> reading_;
};

// Finds config.json and reads it, then resolves it against the environment.
// The file is parsed again only when one stat shows another version than the
// one kept (any write, replacement or copy gives one), so an edit counts from
// the next read. Blocking disk access: call from runBlocking where a stall
// matters.
CurrentSettings currentConfig(const ConfigSources& sources);

}  // namespace melvo
