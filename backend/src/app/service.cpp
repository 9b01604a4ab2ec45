#include "app/service.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <memory>
#include <thread>

#include "app/router.hpp"
#include "app/startup.hpp"
#include "config/config_store.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "http/client.hpp"
#include "http/listener.hpp"
#include "http/rate_limiter.hpp"
#include "static/compressed_cache.hpp"
#include "static/media_types.hpp"

namespace melvo {

void runService() {
    auto staticDir = resolveStaticDir(envOrDefault("STATIC_DIR", defaultStaticDir));
    if (!staticDir) fatalf("静态目录无效: %v", staticDir.error());

    const auto aiTimeout = parseAITimeout(envOrDefault("AI_TIMEOUT_MS", ""));

    // A client that leaves while a file is sent must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    boost::asio::io_context ioc(static_cast<int>(threads));

    Services services;
    services.staticSite = StaticSite{*staticDir, std::make_shared<CompressedCache>()};
    services.config = ConfigSources{newConfigStore(), processEnv};
    services.config.store->removeLeftovers();
    services.config.store->ensure("");
    hostMediaTypes();  // the host's media types are read once, now
    services.ai.config = services.config;
    services.ai.timeout = aiTimeout;
    services.ai.limiter = std::make_shared<RateLimiter>();
    services.ai.model.http = std::make_shared<HttpClient>(ioc.get_executor(), clientLimit(aiTimeout));

    const std::string port = envOrDefault("PORT", "3000");
    const std::string address = listenAddress(envOrDefault("LISTEN_ADDR", ""), port);

    logf("静态目录 %s", services.staticSite.dir);
    logf("应用文稿 %s", services.config.store->docsRoot());
    if (const std::string configFile = services.config.store->find(); !configFile.empty()) {
        logf("配置文件 %s", configFile);
    } else {
        logf("暂时没有配置文件，打开设置页面时会再尝试创建");
    }
    logf("监听 %s", address);

    auto acceptor = listenOn(ioc, address);
    if (!acceptor) fatalf("服务退出: %v", acceptor.error());
    Error failure =
        serve(ioc, *acceptor, [&services](http::Request& req) { return routeRequest(services, req); }, threads);
    fatalf("服务退出: %v", failure);
}

}  // namespace melvo
