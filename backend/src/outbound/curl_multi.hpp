#pragma once
// Drives one curl multi handle from an Asio strand, so transfers run on the
// service's event loop with no thread of their own. Curl's sockets go into an
// epoll set of this object's (level-triggered, changed exactly as curl asks),
// and the loop waits on that one descriptor: a burst of ready sockets is one
// wake-up and one pass, and no socket of curl's is ever known to the
// reactor. Curl's timer is one Asio timer. Every member is called on the
// strand; curl's callbacks arrive there too.
#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace melvo {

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
    using Clock = std::chrono::steady_clock;

    static int onSocket(CURL*, curl_socket_t s, int what, void* self, void*);
    static int onTimer(CURLM*, long timeoutMs, void* self);
    static int onCloseSocket(void* self, curl_socket_t s);

    void watch(curl_socket_t s, int what);
    void closeSocket(curl_socket_t s);
    void waitForSockets();
    void runReady();
    void runReadySoon();
    void setTimer(long timeoutMs);
    void armTimer(Clock::time_point at);
    void runTimeouts();
    void collectDone();

    Strand strand_;
    boost::asio::posix::stream_descriptor poller_;  // the epoll set of curl's sockets
    std::unordered_map<curl_socket_t, unsigned> watched_;  // socket -> epoll events asked for
    bool waiting_ = false;     // a wait on poller_ is pending
    bool runQueued_ = false;   // a pass over ready sockets is queued on the strand
    boost::asio::steady_timer timer_;
    std::optional<Clock::time_point> due_;    // when curl wants its time-out call
    std::optional<Clock::time_point> armed_;  // when timer_ fires, if it is waiting
    DoneHandler onDone_;
    CURLM* multi_ = nullptr;
    bool shuttingDown_ = false;
};

}  // namespace melvo
