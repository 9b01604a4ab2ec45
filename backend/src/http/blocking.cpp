#include "http/blocking.hpp"

namespace melvo {

boost::asio::thread_pool& blockingPool() {
    // Two threads: saves are rare and short; a flush that takes long must
    // only hold back other saves, never the network threads.
    static boost::asio::thread_pool pool(2);
    return pool;
}

}  // namespace melvo
