#include "http/curl_multi.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace melvo {

namespace asio = boost::asio;

// One watched socket of curl's. Curl owns its descriptor; `desc` holds a
// duplicate of it that only serves to wait for readiness.
struct SocketWatch {
    SocketWatch(const asio::strand<asio::any_io_executor>& strand, curl_socket_t fd) : fd(fd), desc(strand) {}
    curl_socket_t fd;
    asio::posix::stream_descriptor desc;
    int what = 0;  // CURL_POLL_IN / OUT / INOUT
    bool readPending = false;
    bool writePending = false;
    bool closed = false;
};

CurlMulti::CurlMulti(Strand strand, DoneHandler onDone)
    : strand_(std::move(strand)), timer_(strand_), onDone_(std::move(onDone)), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
    shuttingDown_ = true;
    // Pooled connections are closed here, through closeSocket.
    if (multi_) curl_multi_cleanup(multi_);
    for (auto& [fd, w] : sockets_) forget(*w);
    sockets_.clear();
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
    auto it = sockets_.find(s);
    if (what == CURL_POLL_REMOVE) {
        if (it != sockets_.end()) {
            forget(*it->second);
            sockets_.erase(it);
        }
        return;
    }
    if (it == sockets_.end()) {
        // The reactor watches a duplicate that is ours alone. Curl may close
        // a socket before it tells us to stop watching it (its resolver's do);
        // were the reactor registered on curl's own number, letting go of it
        // afterwards could deregister whatever socket has reused that number.
        int mine = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
        if (mine < 0) return;  // curl's own time limit ends the transfer
        auto w = std::make_shared<SocketWatch>(strand_, s);
        boost::system::error_code ec;
        w->desc.assign(mine, ec);
        if (ec) {
            ::close(mine);
            return;
        }
        it = sockets_.emplace(s, std::move(w)).first;
    }
    it->second->what = what;
    // Arming from inside curl's callback is fine: waits only start here, and
    // any readiness found at once is handed back through the strand.
    arm(it->second);
}

void CurlMulti::arm(const std::shared_ptr<SocketWatch>& w) {
    if (w->closed) return;
    std::weak_ptr<CurlMulti> weak = weak_from_this();
    if ((w->what & CURL_POLL_IN) && !w->readPending) {
        w->readPending = true;
        w->desc.async_wait(asio::posix::descriptor_base::wait_read, [weak, w](boost::system::error_code ec) {
            w->readPending = false;
            auto self = weak.lock();
            if (!self || ec || w->closed) return;
            self->socketReady(w, CURL_CSELECT_IN);
        });
    }
    if ((w->what & CURL_POLL_OUT) && !w->writePending) {
        w->writePending = true;
        w->desc.async_wait(asio::posix::descriptor_base::wait_write, [weak, w](boost::system::error_code ec) {
            w->writePending = false;
            auto self = weak.lock();
            if (!self || ec || w->closed) return;
            self->socketReady(w, CURL_CSELECT_OUT);
        });
    }
    // The reactor is edge-triggered: readiness that arose before the wait
    // started (or that curl left unconsumed) is never reported again, so look
    // now and hand it to curl straight away.
    short events = 0;
    if (w->what & CURL_POLL_IN) events |= POLLIN;
    if (w->what & CURL_POLL_OUT) events |= POLLOUT;
    pollfd p{w->desc.native_handle(), events, 0};
    if (events != 0 && ::poll(&p, 1, 0) > 0 && p.revents != 0) {
        int flags = 0;
        if (p.revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
        if (p.revents & POLLOUT) flags |= CURL_CSELECT_OUT;
        if (p.revents & POLLERR) flags |= CURL_CSELECT_ERR;
        asio::post(strand_, [weak, w, flags] {
            auto self = weak.lock();
            if (!self || w->closed) return;
            self->socketReady(w, flags);
        });
    }
}

void CurlMulti::socketReady(const std::shared_ptr<SocketWatch>& w, int flags) {
    action(w->fd, flags);
    auto it = sockets_.find(w->fd);
    if (it != sockets_.end() && it->second == w) arm(w);
}

void CurlMulti::forget(SocketWatch& w) {
    w.closed = true;
    // Closes our duplicate only; the connection itself ends when curl closes
    // its own descriptor too.
    boost::system::error_code ec;
    w.desc.close(ec);
}

void CurlMulti::closeSocket(curl_socket_t s) {
    // Our duplicate goes first: only once both are closed does the far end
    // see the connection end.
    auto it = sockets_.find(s);
    if (it != sockets_.end()) {
        forget(*it->second);
        sockets_.erase(it);
    }
    ::close(s);
}

void CurlMulti::setTimer(long timeoutMs) {
    timer_.cancel();
    if (timeoutMs < 0 || shuttingDown_) return;
    std::weak_ptr<CurlMulti> weak = weak_from_this();
    if (timeoutMs == 0) {
        // "At once", which curl asks for at nearly every step of every
        // transfer: a queued call, one however often it is asked, costs the
        // loop far less than arming its timer each time.
        if (timeoutQueued_) return;
        timeoutQueued_ = true;
        asio::post(strand_, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->timeoutQueued_ = false;
            self->action(CURL_SOCKET_TIMEOUT, 0);
        });
        return;
    }
    timer_.expires_after(std::chrono::milliseconds(timeoutMs));
    timer_.async_wait([weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self || ec) return;
        self->action(CURL_SOCKET_TIMEOUT, 0);
    });
}

void CurlMulti::action(curl_socket_t s, int flags) {
    int running = 0;
    curl_multi_socket_action(multi_, s, flags, &running);
    collectDone();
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
