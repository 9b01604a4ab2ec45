#include "http/blocking.hpp"

namespace melvo {

boost::asio::thread_pool& blockingPool() {
    // Everything that may wait on the disk or hold a core for long runs here:
    // the shared reads of config.json and the config API's reads, saves with
    // their flushes, and compressing front-end files of up to 32 MiB. Two
    // threads, so that one long compression or flush does not hold a settings
    // read behind it; only two, as the network threads need the cores.
    static boost::asio::thread_pool pool(2);
    return pool;
}

}  // namespace melvo
