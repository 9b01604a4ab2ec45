#include "chat_api/ai_services.hpp"

#include "core/log.hpp"
#include "core/url.hpp"

namespace melvo {

namespace {

constexpr std::string_view logEnvKeyWithheld =
    "环境变量 AI_API_KEY 只属于 AI_API_URL 的服务器，不会发往配置文件里的地址 %s";

}  // namespace

std::chrono::milliseconds aiLimitFor(const AiServices& ai, const AiSettings& settings) {
    if (settings.timeoutSeconds > 0) return std::chrono::seconds(settings.timeoutSeconds);
    return ai.timeout;
}

CallContext callContextFor(const AiServices& ai, const AiSettings& settings, const http::Request& req) {
    return CallContext{std::chrono::steady_clock::now() + aiLimitFor(ai, settings), req.cancel};
}

void logWithheldKey(const AiSettings& s) {
    if (!s.envKeyWithheld) return;
    logf(logEnvKeyWithheld, serverOf(s.apiUrl));
}

CallTarget callTargetOf(const AiSettings& settings) {
    return {providerName(settings.provider), settings.model, settings.apiUrl};
}

}  // namespace melvo
