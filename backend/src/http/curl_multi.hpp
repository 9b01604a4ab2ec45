#pragma once
// Drives one curl multi handle from an Asio strand: curl's sockets are waited
// on by the reactor and its timer is an Asio timer, so transfers run on the
// service's event loop with no thread of their own. Every member is called on
// the strand; curl's callbacks arrive there too.
#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <unordered_map>

namespace melvo {

struct SocketWatch;

class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    // Called for each transfer that curl reports done, after which the
    // handle may be removed and cleaned up.
    using DoneHandler = std::function<void(CURL* easy, CURLcode code)>;

    CurlMulti(Strand strand, DoneHandler onDone);
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Starts the transfer; false when curl refuses it. The handle's sockets
    // are closed through this object from now on.
    bool add(CURL* easy);
    void remove(CURL* easy);

private:
    static int onSocket(CURL*, curl_socket_t s, int what, void* self, void*);
    static int onTimer(CURLM*, long timeoutMs, void* self);
    static int onCloseSocket(void* self, curl_socket_t s);

    void watch(curl_socket_t s, int what);
    void arm(const std::shared_ptr<SocketWatch>& w);
    void socketReady(const std::shared_ptr<SocketWatch>& w, int flags);
    void closeSocket(curl_socket_t s);
    void forget(SocketWatch& w);
    void setTimer(long timeoutMs);
    void action(curl_socket_t s, int flags);
    void collectDone();

    Strand strand_;
    boost::asio::steady_timer timer_;
    DoneHandler onDone_;
    CURLM* multi_ = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    bool shuttingDown_ = false;
    bool timeoutQueued_ = false;  // a call for curl's "at once" is waiting on the strand
};

}  // namespace melvo
