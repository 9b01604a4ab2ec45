#pragma once
// A one-shot cancellation flag with callbacks, shared between the request that
// may be abandoned (the browser went away) and the work it started.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace melvo {

class CancelState {
public:
    bool cancelled() const {
        std::lock_guard lock(mu_);
        return cancelled_;
    }
    // Runs fn at once when already cancelled, otherwise when cancel() is called.
    // fn runs on the thread that cancels: keep it short (post work elsewhere).
    void onCancel(std::function<void()> fn) {
        std::unique_lock lock(mu_);
        if (cancelled_) {
            lock.unlock();
            fn();
            return;
        }
        callbacks_.push_back(std::move(fn));
    }
    void cancel() {
        std::vector<std::function<void()>> run;
        {
            std::lock_guard lock(mu_);
            if (cancelled_) return;
            cancelled_ = true;
            run.swap(callbacks_);
        }
        for (auto& fn : run) fn();
    }

private:
    mutable std::mutex mu_;
    bool cancelled_ = false;
    std::vector<std::function<void()>> callbacks_;
};

using CancelToken = std::shared_ptr<CancelState>;

inline CancelToken makeCancelToken() { return std::make_shared<CancelState>(); }

}  // namespace melvo
