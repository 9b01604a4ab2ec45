#pragma once
// A blocking read that many requests need at the same moment (config.json on
// every AI call, say), done on the blocking pool once for all who are waiting.
// A caller always gets the result of a read that started after it asked, so
// what it sees is never older than its own call: a file edited before the
// call counts, exactly as when every caller reads for itself. Callers who ask
// while a read runs wait for the next one, which starts when that one ends;
// a burst of a thousand callers costs a few reads, not a thousand.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "http/blocking.hpp"

namespace melvo {

template <class T>
class JoinedRead : public std::enable_shared_from_this<JoinedRead<T>> {
public:
    using Value = std::shared_ptr<const T>;

    // `read` runs on the blocking pool, one call at a time.
    static std::shared_ptr<JoinedRead> create(std::function<T()> read) {
        return std::shared_ptr<JoinedRead>(new JoinedRead(std::move(read)));
    }

    // Resumes the caller on its own executor. An exception of the read is
    // thrown to every caller that waited for it.
    boost::asio::awaitable<Value> get() {
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, Value)>(
            [self = this->shared_from_this()](auto handler) { self->ask(Waiter(std::move(handler))); },
            boost::asio::use_awaitable);
    }

private:
    using Waiter = boost::asio::any_completion_handler<void(std::exception_ptr, Value)>;

    explicit JoinedRead(std::function<T()> read) : read_(std::move(read)) {}

    void ask(Waiter w) {
        std::vector<Waiter> batch;
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(w));
            if (reading_) return;
            reading_ = true;
            batch.swap(waiting_);
        }
        boost::asio::post(blockingPool(), [self = this->shared_from_this(), batch = std::move(batch)]() mutable {
            self->readFor(std::move(batch));
        });
    }

    // On the pool: reads for this batch, then for whoever asked meanwhile,
    // until no one is left waiting.
    void readFor(std::vector<Waiter> batch) {
        while (!batch.empty()) {
            std::exception_ptr error;
            Value value;
            try {
                value = std::make_shared<const T>(read_());
            } catch (...) {
                error = std::current_exception();
            }
            for (Waiter& w : batch) {
                auto ex = boost::asio::prefer(boost::asio::get_associated_executor(w, blockingPool().get_executor()),
                                              boost::asio::execution::blocking.never);
                ex.execute([w = std::move(w), error, value]() mutable { std::move(w)(error, value); });
            }
            batch.clear();
            std::lock_guard lock(mutex_);
            batch.swap(waiting_);
            if (batch.empty()) reading_ = false;
        }
    }

    std::function<T()> read_;
    std::mutex mutex_;
    bool reading_ = false;
    std::vector<Waiter> waiting_;
};

}  // namespace melvo
