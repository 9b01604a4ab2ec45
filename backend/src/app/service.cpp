#include "app/service.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <memory>
#include <thread>

#include "app/router.hpp"
#include "app/startup.hpp"
#include "config/config_store.hpp"
#include "config/fresh_settings.hpp"
#include "config/handlers.hpp"
#include "core/cpus.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "http/blocking.hpp"
#include "outbound/client.hpp"
#include "http/listener.hpp"
#include "http/rate_limiter.hpp"
#include "sign_in/password_check.hpp"
#include "static/compressed_cache.hpp"
#include "static/media_types.hpp"

namespace melvo {

namespace {

constexpr std::string_view logStopping = "收到停止信号，正在结束进行中的请求";
constexpr std::string_view logStopped = "已停止";
constexpr std::string_view logBadPassword = "设置密码无效: %v";
constexpr std::string_view logPasswordOn = "设置页面需要密码登录";
constexpr std::string_view logCpus = "可用处理器 %d 个";
constexpr char logStoppedAtOnce[] = "[melvo] 再次收到停止信号，立即退出\n";

void exitAtOnce(int signo) {
    // Only what is safe inside a signal handler.
    (void)!::write(STDERR_FILENO, logStoppedAtOnce, sizeof logStoppedAtOnce - 1);
    ::_exit(128 + signo);
}

// From the first stop signal on, a second one ends the process at once, even
// while the loops are busy or already gone.
void exitAtOnceOnNextSignal() {
    struct sigaction sa {};
    sa.sa_handler = exitAtOnce;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int runService() {
    auto staticDir = resolveStaticDir(envOrDefault("STATIC_DIR", defaultStaticDir));
    if (!staticDir) fatalf("静态目录无效: %v", staticDir.error());

    const auto aiTimeout = parseAiTimeout(envOrDefault("AI_TIMEOUT_MS", ""));
    const auto stopTimeout = parseTimeLimit(envOrDefault("MELVO_STOP_TIMEOUT_MS", ""), defaultStopTimeout);
    const auto headerTimeout =
        parseTimeLimit(envOrDefault("MELVO_HEADER_TIMEOUT_MS", ""), ConnectionLimits{}.headerTimeout);
    const auto bodyIdleTimeout =
        parseTimeLimit(envOrDefault("MELVO_BODY_IDLE_TIMEOUT_MS", ""), ConnectionLimits{}.bodyIdleTimeout);
    const auto bodyTimeout = parseTimeLimit(envOrDefault("MELVO_BODY_TIMEOUT_MS", ""), ConnectionLimits{}.bodyTimeout);
    const auto writeStallTimeout =
        parseTimeLimit(envOrDefault("MELVO_WRITE_STALL_TIMEOUT_MS", ""), ConnectionLimits{}.writeStallTimeout);
    const auto maxConnections = parseCount(envOrDefault("MELVO_MAX_CONNECTIONS", ""), ConnectionLimits{}.maxConnections);

    // A client that leaves while a file is sent must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();
    // One loop per processor the process may use: more would only take turns.
    const unsigned cpus = usableCpus();
    EventLoops loops(cpus);
    auto& home = loops[0];
    // Taken over before anything can see the service (the log line, the open
    // port): a stop asked for during start-up waits here until serving runs.
    boost::asio::signal_set signals(home, SIGTERM, SIGINT);

    Services services;
    services.staticSite = StaticSite{*staticDir, std::make_shared<CompressedCache>(), std::make_shared<ContentTags>(),
                                      std::make_shared<KeptFiles>()};
    services.config = makeConfigSources(newConfigStore(), processEnv);
    services.config.store->removeLeftovers();
    services.config.store->ensure("");
    services.saveLimiter = std::make_shared<RateLimiter>(savesPerMinute);
    hostMediaTypes();  // the host's media types are read once, now
    services.ai.config = services.config;
    services.ai.timeout = aiTimeout;
    services.ai.limiter = std::make_shared<RateLimiter>();
    // Room for the longest limit an owner may set in config.json; each call
    // still ends at its own deadline.
    const std::chrono::milliseconds longestAiLimit =
        std::max<std::chrono::milliseconds>(aiTimeout, std::chrono::seconds(maxAiTimeoutSeconds));
    services.http = std::make_shared<HttpClient>(home.get_executor(), clientLimit(longestAiLimit));
    services.ai.model.http = services.http;
    services.musicServer = MusicServerServices{services.config, services.http, std::make_shared<RateLimiter>()};

    auto password = settingsPassword(envOrDefault("MELVO_SETTINGS_PASSWORD", ""),
                                     envOrDefault("MELVO_SETTINGS_PASSWORD_HASH", ""));
    if (!password) fatalf(logBadPassword, password.error());
    if (*password) services.settingsAccess = std::make_shared<SettingsAccess>(std::move(**password));

    const std::string port = envOrDefault("PORT", "3000");
    const std::string address = listenAddress(envOrDefault("LISTEN_ADDR", ""), port);

    logf(logCpus, static_cast<long long>(cpus));
    logf("静态目录 %s", services.staticSite.dir);
    logf("应用文稿 %s", services.config.store->docsRoot());
    if (const std::string configFile = services.config.store->find(); !configFile.empty()) {
        logf("配置文件 %s", configFile);
    } else {
        logf("暂时没有配置文件，打开设置页面时会再尝试创建");
    }
    if (services.settingsAccess) logf(logPasswordOn);
    logf("监听 %s", address);

    auto acceptor = listenOn(home, address);
    if (!acceptor) fatalf("服务退出: %v", acceptor.error());
    ConnectionLimits limits;
    limits.headerTimeout = headerTimeout;
    limits.bodyIdleTimeout = bodyIdleTimeout;
    limits.bodyTimeout = bodyTimeout;
    limits.writeStallTimeout = writeStallTimeout;
    limits.maxConnections = maxConnections;
    Server server(loops, std::move(*acceptor), [&services](http::Request& req) { return routeRequest(services, req); },
                  limits);

    signals.async_wait([&server, &signals, stopTimeout](const boost::system::error_code& ec, int) {
        if (ec) return;
        logf(logStopping);
        exitAtOnceOnNextSignal();
        // One that came before the line above took over is still here.
        signals.async_wait([](const boost::system::error_code& ec, int signo) {
            if (!ec) exitAtOnce(signo);
        });
        server.stop(stopTimeout);
    });
    if (auto served = server.run(); !served.ok()) fatalf("服务退出: %v", served.error());
    // Saves handed to their pool are whole on disk before the end.
    savePool().join();
    blockingPool().join();
    logf(logStopped);
    return 0;
}

}  // namespace melvo
