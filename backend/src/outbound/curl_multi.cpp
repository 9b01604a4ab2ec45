#include "outbound/curl_multi.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <stdexcept>

namespace melvo {

namespace asio = boost::asio;

namespace {

int newEpollSet() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) throw std::runtime_error("epoll_create1 failed");
    return fd;
}

unsigned epollEvents(int what) {
    unsigned events = 0;
    if (what & CURL_POLL_IN) events |= EPOLLIN;
    if (what & CURL_POLL_OUT) events |= EPOLLOUT;
    return events;
}

int curlFlags(unsigned revents) {
    int flags = 0;
    if (revents & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) flags |= CURL_CSELECT_IN;
    if (revents & EPOLLOUT) flags |= CURL_CSELECT_OUT;
    if (revents & EPOLLERR) flags |= CURL_CSELECT_ERR;
    return flags;
}

// Sockets handed to curl per pass; more ready ones wait for the next pass,
// so a flood of replies never holds the loop for long.
constexpr int maxEventsPerPass = 64;
constexpr int maxRoundsPerPass = 4;
// Idle connections kept for reuse: a household's calls need a few, and
// curl's own default (four per transfer under way) keeps a thousand after a
// burst, each with its buffers.
constexpr long maxIdleConnections = 8;

}  // namespace

CurlMulti::CurlMulti(Strand strand, DoneHandler onDone)
    : strand_(std::move(strand)),
      poller_(strand_, newEpollSet()),
      timer_(strand_),
      onDone_(std::move(onDone)),
      multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, maxIdleConnections);
}

CurlMulti::~CurlMulti() {
    shuttingDown_ = true;
    // Pooled connections are closed here, through closeSocket.
    if (multi_) curl_multi_cleanup(multi_);
    watched_.clear();
    boost::system::error_code ec;
    poller_.close(ec);
}

bool CurlMulti::add(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    return curl_multi_add_handle(multi_, easy) == CURLM_OK;
}

void CurlMulti::remove(CURL* easy) { curl_multi_remove_handle(multi_, easy); }

int CurlMulti::onSocket(CURL*, curl_socket_t s, int what, void* self, void*) {
    static_cast<CurlMulti*>(self)->watch(s, what);
    return 0;
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* self) {
    static_cast<CurlMulti*>(self)->setTimer(timeoutMs);
    return 0;
}

int CurlMulti::onCloseSocket(void* self, curl_socket_t s) {
    static_cast<CurlMulti*>(self)->closeSocket(s);
    return 0;
}

void CurlMulti::watch(curl_socket_t s, int what) {
    const int set = poller_.native_handle();
    if (what == CURL_POLL_REMOVE) {
        // The socket may be closed already (curl's resolver closes its own
        // before saying so), in which case the kernel has dropped it from the
        // set and this fails harmlessly.
        if (watched_.erase(s) > 0) ::epoll_ctl(set, EPOLL_CTL_DEL, s, nullptr);
        return;
    }
    // Waiting starts before the socket joins the set: readiness it brings
    // along must find the wait in place.
    waitForSockets();
    epoll_event ev{};
    ev.events = epollEvents(what);
    ev.data.fd = s;
    auto it = watched_.find(s);
    if (it != watched_.end() && it->second == ev.events) return;
    const bool known = it != watched_.end();
    int rc = ::epoll_ctl(set, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s, &ev);
    // A number curl reuses after closing a socket behind our back is new to
    // the kernel; one we missed is known to it.
    if (rc != 0 && known && errno == ENOENT) rc = ::epoll_ctl(set, EPOLL_CTL_ADD, s, &ev);
    if (rc != 0 && !known && errno == EEXIST) rc = ::epoll_ctl(set, EPOLL_CTL_MOD, s, &ev);
    // When a socket cannot be watched, curl's own time limit ends its transfer.
    if (rc == 0) watched_[s] = ev.events;
}

void CurlMulti::closeSocket(curl_socket_t s) {
    if (watched_.erase(s) > 0) ::epoll_ctl(poller_.native_handle(), EPOLL_CTL_DEL, s, nullptr);
    ::close(s);
}

void CurlMulti::waitForSockets() {
    if (waiting_ || shuttingDown_) return;
    waiting_ = true;
    std::weak_ptr<CurlMulti> weak = weak_from_this();
    poller_.async_wait(asio::posix::descriptor_base::wait_read, [weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self) return;
        self->waiting_ = false;
        if (ec) return;
        self->runReady();
    });
}

void CurlMulti::runReadySoon() {
    if (runQueued_) return;
    runQueued_ = true;
    std::weak_ptr<CurlMulti> weak = weak_from_this();
    asio::post(strand_, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->runQueued_ = false;
        self->runReady();
    });
}

void CurlMulti::runReady() {
    const int set = poller_.native_handle();
    std::array<epoll_event, maxEventsPerPass> events;
    for (int round = 0; round < maxRoundsPerPass; ++round) {
        const int n = ::epoll_wait(set, events.data(), maxEventsPerPass, 0);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            int running = 0;
            curl_multi_socket_action(multi_, events[i].data.fd, curlFlags(events[i].events), &running);
        }
        collectDone();
        if (n < maxEventsPerPass) break;
    }
    if (due_ && *due_ <= Clock::now()) runTimeouts();
    if (watched_.empty()) return;
    waitForSockets();
    // The reactor reports the set's readiness as an edge: sockets that are
    // still ready now would never be reported again, so look once more.
    pollfd p{set, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) runReadySoon();
}

void CurlMulti::setTimer(long timeoutMs) {
    if (timeoutMs < 0 || shuttingDown_) {
        due_.reset();
        return;
    }
    if (timeoutMs == 0) {
        // "At once", which curl asks for at nearly every step of every
        // transfer: one queued call, however often it is asked.
        due_ = Clock::time_point::min();
        runReadySoon();
        return;
    }
    due_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Curl moves its time-out often, mostly later: the timer is only moved
    // when it must fire earlier than it would.
    if (!armed_ || *due_ < *armed_) armTimer(*due_);
}

void CurlMulti::armTimer(Clock::time_point at) {
    armed_ = at;
    timer_.expires_at(at);
    std::weak_ptr<CurlMulti> weak = weak_from_this();
    timer_.async_wait([weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self || ec) return;  // cancelled: moved earlier, or closing down
        self->armed_.reset();
        if (!self->due_) return;
        if (*self->due_ > Clock::now()) {
            self->armTimer(*self->due_);
            return;
        }
        self->runTimeouts();
    });
}

void CurlMulti::runTimeouts() {
    due_.reset();
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    collectDone();
    // Curl names a new time-out only when it differs from the last one it
    // named; should the timer have fired a moment before curl's clock agreed,
    // that one is still pending, so ask rather than wait to be told.
    long next = -1;
    if (!shuttingDown_ && curl_multi_timeout(multi_, &next) == CURLM_OK) setTimer(next);
}

void CurlMulti::collectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        onDone_(easy, code);
    }
}

}  // namespace melvo
