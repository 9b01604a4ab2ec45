// Start-up: read the settings, prepare what every request shares, log where
// things are, then serve until serving fails.
#include <algorithm>
#include <csignal>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

#include "ai/http_client.hpp"
#include "config/config_store.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "server/listener.hpp"
#include "server/media_types.hpp"
#include "server/rate_limiter.hpp"
#include "server/router.hpp"
#include "server/server.hpp"
#include "server/startup.hpp"

int main() {
    using namespace melvo;

    auto staticDir = resolveStaticDir(envOrDefault("STATIC_DIR", defaultStaticDir));
    if (!staticDir) fatalf("静态目录无效: %v", staticDir.error());

    const auto aiTimeout = parseAITimeout(envOrDefault("AI_TIMEOUT_MS", ""));

    // A client that leaves while a file is sent must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    boost::asio::io_context ioc(static_cast<int>(threads));

    server srv;
    srv.staticDir = *staticDir;
    srv.aiTimeout = aiTimeout;
    srv.env = processEnv;
    srv.store = newConfigStore();
    srv.store->ensure("");
    srv.limiter = newRateLimiter();
    hostMediaTypes();  // the host's media types are read once, now
    srv.client = std::make_shared<httpClient>(ioc.get_executor(), clientLimit(aiTimeout));

    const std::string port = envOrDefault("PORT", "3000");
    const std::string address = listenAddress(envOrDefault("LISTEN_ADDR", ""), port);

    logf("静态目录 %s", srv.staticDir);
    logf("应用文稿 %s", srv.store->docsRoot());
    if (const std::string configFile = srv.store->find(); !configFile.empty()) {
        logf("配置文件 %s", configFile);
    } else {
        logf("暂时没有配置文件，打开设置页面时会再尝试创建");
    }
    logf("监听 %s", address);

    auto acceptor = listenOn(ioc, address);
    if (!acceptor) fatalf("服务退出: %v", acceptor.error());
    Error failure = serve(ioc, *acceptor, [&srv](http::Request& req) { return ServeHTTP(srv, req); }, threads);
    fatalf("服务退出: %v", failure);
}
