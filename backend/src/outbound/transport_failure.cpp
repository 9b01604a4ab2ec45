#include "outbound/transport_failure.hpp"

#include <string_view>

#include "core/format.hpp"

namespace melvo {

namespace {

constexpr std::string_view msgNotResolved = "找不到主机 %s：请检查地址的拼写，或服务器的网络与 DNS。";
constexpr std::string_view msgRefused = "连不上 %s：这个地址和端口上没有服务在监听，或网络不通。";
constexpr std::string_view msgCertificate = "%s 的 TLS 证书没有通过校验（自签名、过期或域名不符）。";
constexpr std::string_view msgTls = "和 %s 的 TLS 握手失败：对方可能只支持 http，可以试试 http:// 开头的地址。";
constexpr std::string_view msgTimedOut = "等了 %d 秒仍没有回应：请检查地址和网络。";
constexpr std::string_view msgClientUnavailable = "%s，请求没有发出去：原因见服务的日志。";
constexpr std::string_view msgStopping = "服务正在停止，这次检查没有做完：请等服务重新启动后再试。";
constexpr std::string_view msgOther = "请求没有发出去：%s";

}  // namespace

std::string describeTransportFailure(TransportFailure failure, std::string_view host, std::chrono::seconds limit,
                                     std::string_view text) {
    switch (failure) {
        case TransportFailure::none: return {};
        case TransportFailure::nameNotResolved: return formatText(msgNotResolved, {host});
        case TransportFailure::refused: return formatText(msgRefused, {host});
        case TransportFailure::certificate: return formatText(msgCertificate, {host});
        case TransportFailure::tls: return formatText(msgTls, {host});
        case TransportFailure::timedOut: return formatText(msgTimedOut, {std::int64_t{limit.count()}});
        case TransportFailure::clientUnavailable: return formatText(msgClientUnavailable, {clientUnavailableMessage});
        case TransportFailure::cancelled: return std::string(msgStopping);
        case TransportFailure::other: break;
    }
    return formatText(msgOther, {text});
}

}  // namespace melvo
