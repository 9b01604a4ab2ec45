#include "config/fresh_settings.hpp"

#include "http/joined_read.hpp"

namespace melvo {

ConfigSources makeConfigSources(std::shared_ptr<ConfigStore> store, EnvLookup env) {
    ConfigSources sources{std::move(store), std::move(env), nullptr, std::make_shared<KeptReading>()};
    // The read keeps its own copy of the sources, so it never refers back to
    // the object that owns it.
    sources.reads = JoinedRead<CurrentSettings>::create([copy = sources] { return currentConfig(copy); });
    return sources;
}

boost::asio::awaitable<std::shared_ptr<const CurrentSettings>> freshSettings(const ConfigSources& sources) {
    return sources.reads->get();
}

}  // namespace melvo
