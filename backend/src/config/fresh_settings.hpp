#pragma once
// The settings a request works with, read without stalling a network thread.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "config/effective_settings.hpp"

namespace melvo {

ConfigSources makeConfigSources(std::shared_ptr<ConfigStore> store, EnvLookup env);

// currentConfig from a read that began after this call: an edit of
// config.json made before it always counts, while requests that ask at the
// same moment share one read.
boost::asio::awaitable<std::shared_ptr<const CurrentSettings>> freshSettings(const ConfigSources& sources);

}  // namespace melvo
