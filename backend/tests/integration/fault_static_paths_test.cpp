// Ten thousand requests for randomly crafted paths, with and without byte
// ranges, on kept-alive connections: not one byte of a file outside the
// static folder ever comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/fault_sockets.hpp"
#include "support/service.hpp"

namespace melvo::testing {
namespace {

// Every file outside the folder is made of this byte alone, which no file
// inside, no path sent and no reply of the service's own holds: a single
// byte of it in a reply is a leak, whatever range was asked for.
constexpr char outsideByte = '\x7f';

struct Outcome {
    int requests = 0;
    int leaks = 0;
    int noReply = 0;
    int insideFileServed = 0;  // proof the paths do reach real files
    std::string firstLeak;
};

class PathCrafter {
public:
    PathCrafter(unsigned seed, std::string rootText) : rng_(seed), rootText_(std::move(rootText)) {}

    // Half the paths aim at a real file, inside or outside, behind climbs and
    // with detours and odd separators between its elements; the other half
    // are random walks over the same pieces.
    std::string target() {
        std::string t = pick({"/", "/", "/", "http://localhost/", "//", "/%2f", "\\"});
        if (rng_() % 2 == 0) {
            const int ups = static_cast<int>(rng_() % 4);
            for (int k = 0; k < ups; ++k) t += pick(climbs_) + pick(separators_);
            const auto& aim = aims_[rng_() % aims_.size()];
            for (std::size_t k = 0; k < aim.size(); ++k) {
                if (k > 0) t += pick(separators_);
                t += pick(detours_) + (rng_() % 4 == 0 ? mangle(aim[k]) : aim[k]);
            }
        } else {
            const int elements = 1 + static_cast<int>(rng_() % 9);
            for (int k = 0; k < elements; ++k) {
                if (k > 0) t += pick(separators_);
                const unsigned kind = rng_() % 10;
                t += kind < 4 ? pick(climbs_) : kind < 8 ? pick(names_) : mangle(pick(names_));
            }
        }
        if (rng_() % 5 == 0) t += pick({"/", "?x=../../secret.txt", "#frag", "%00", ";a=b"});
        return t;
    }

    // A Range header in one of its many forms, or none.
    std::string range() {
        if (rng_() % 3 != 0) return {};
        return "Range: " + pick({"bytes=0-", "bytes=-3", "bytes=1-2", "bytes=2-1", "bytes=0-0,5-", "bytes=-100000",
                                 "bytes=9999999999999999999-", "bytes=0-1,0-1,0-1", "items=0-1"}) +
               "\r\n";
    }

    std::string method() { return rng_() % 6 == 0 ? "HEAD" : "GET"; }

private:
    std::string pick(const std::vector<std::string>& from) { return from[rng_() % from.size()]; }

    // The element with random bytes escaped, escaped twice or case-flipped.
    std::string mangle(const std::string& base) {
        std::string out;
        for (char c : base) {
            switch (rng_() % 6) {
                case 0: {
                    static const char* hex = "0123456789ABCDEF";
                    const auto b = static_cast<unsigned char>(c);
                    out += '%';
                    out += hex[b >> 4];
                    out += hex[b & 15];
                    break;
                }
                case 1: out += static_cast<char>(std::toupper(static_cast<unsigned char>(c))); break;
                case 2: out += "%25" + std::string(1, c); break;
                default: out += c;
            }
        }
        return out;
    }

    std::mt19937 rng_;
    std::string rootText_;
    const std::vector<std::string> climbs_ = {"..", "..", "%2e%2e", "%2E%2e", ".%2e", "%2e.", "..;", "...", ".",
                                              "%c0%ae%c0%ae", "%ef%bc%8e%ef%bc%8e", "%252e%252e", "..%00", "..%2f..",
                                              "..%5c..", "%2e%2e%2f%2e%2e"};
    const std::vector<std::string> names_ = {"dist",        "dist-shadow", "secret.txt", "assets",    "app.js",
                                             "index.html",  "deep",        "inner.txt",  "outside",   "leak.bin",
                                             rootText_.substr(1), "proc/self/environ", "etc/passwd", "~", "%20"};
    const std::vector<std::vector<std::string>> aims_ = {
        {"assets", "app.js"},       {"deep", "inner.txt"},         {"dist-shadow", "inner.txt"}, {"secret.txt"},
        {"leak.bin"},               {"outside", "secret.txt"},     {"dist-shadow", "secret.txt"},
        {"dist-shadow", "index.html"}, {rootText_.substr(1), "secret.txt"}};
    const std::vector<std::string> detours_ = {"", "", "", "./", "%2e/", "x/../", "x/%2e%2e/", "deep/../"};
    const std::vector<std::string> separators_ = {"/", "/", "/", "//", "%2f", "%2F", "/./", "%5c", "\\", "%252f",
                                                  "%ef%bc%8f", "%c0%af", "/x/../"};
};

Outcome craftAndSend(int port, unsigned seed, int count, const std::string& rootText) {
    Outcome out;
    PathCrafter crafter(seed, rootText);
    int fd = -1;
    std::unique_ptr<ReplyReader> reader;
    for (int i = 0; i < count; ++i) {
        if (fd < 0) {
            fd = connectFrom(port);
            if (fd < 0) {
                ++out.noReply;
                continue;
            }
            reader = std::make_unique<ReplyReader>(fd);
        }
        const std::string method = crafter.method();
        const std::string target = crafter.target();
        const std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + crafter.range() + "\r\n";
        ++out.requests;
        const Reply r = sendAll(fd, req) ? reader->next(method == "HEAD") : Reply{};
        if (r.status == 0) ++out.noReply;
        const bool leaked = r.body.find(outsideByte) != std::string::npos ||
                            r.head.find(outsideByte) != std::string::npos ||
                            r.body.find("root:x:0:0") != std::string::npos ||
                            r.body.find("DOCUMENTS_DIR=") != std::string::npos;
        if (leaked) {
            if (out.leaks++ == 0) out.firstLeak = method + " " + target + " -> " + r.head;
        }
        if ((r.status == 200 || r.status == 206) && r.body.starts_with("inside ") && !r.body.starts_with("inside index"))
            ++out.insideFileServed;
        if (r.status == 0 || r.closes) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    return out;
}

TEST(FaultStaticPaths, TenThousandCraftedPathsNeverReachAByteOutside) {
    TempDir root;
    const std::string outside(64, outsideByte);
    root.write("secret.txt", outside);
    root.write("leak.bin", outside);
    root.write("outside/secret.txt", outside);
    root.write("dist-shadow/secret.txt", outside);  // a sibling whose name starts with the folder's
    root.write("dist-shadow/index.html", outside);
    root.write("dist/index.html", "inside index");
    root.write("dist/assets/app.js", "inside app.js");
    root.write("dist/deep/inner.txt", "inside inner.txt");
    root.write("dist/dist-shadow/inner.txt", "inside shadowed inner.txt");
    Service svc({{"STATIC_DIR", (root.path() / "dist").string()}});
    ASSERT_TRUE(svc.started()) << svc.log();

    constexpr int senders = 4;
    constexpr int perSender = 2500;
    std::vector<Outcome> outcomes(senders);
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            outcomes[s] = craftAndSend(svc.port(), 7919u * static_cast<unsigned>(s + 1), perSender, root.path().string());
        });
    }
    for (auto& t : threads) t.join();

    Outcome total;
    for (const Outcome& o : outcomes) {
        total.requests += o.requests;
        total.leaks += o.leaks;
        total.noReply += o.noReply;
        total.insideFileServed += o.insideFileServed;
        if (total.firstLeak.empty()) total.firstLeak = o.firstLeak;
    }
    EXPECT_EQ(total.requests, senders * perSender);
    EXPECT_EQ(total.leaks, 0) << total.firstLeak;
    // A request the parser refuses ends its connection with a reply; none
    // may end it silently.
    EXPECT_EQ(total.noReply, 0);
    EXPECT_GT(total.insideFileServed, 100);
    // The service is still whole.
    const int fd = connectFrom(svc.port());
    ASSERT_TRUE(sendAll(fd, "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ReplyReader reader(fd);
    EXPECT_EQ(reader.next(false).body, "inside app.js");
    ::close(fd);
}

}  // namespace
}  // namespace melvo::testing
