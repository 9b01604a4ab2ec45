/*
 * Sends one plain POST through the HTTP client to a scripted local server and checks both what the
 * caller gets back and what went over the wire. The reply is queued first, then the request runs
 * on the fixture's io_context, and last the recorded request is compared. The client reads its
 * environment through a lookup into a map held by the fixture, not from the process.
 */
#include "ai/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>

#include "support/fake_model_server.hpp"
#include "support/run_awaitable.hpp"

namespace melvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelServer;
using testing::runAwaitable;
using testing::ScriptedReply;
using Outcome = ClientReply::Outcome;

// The environment the client sees: only what a test puts here.
struct FakeEnv {
    std::map<std::string, std::string, std::less<>> vars;
    // The function returned captures this, so the FakeEnv must outlive it. A name not in the map
    // reads as an empty string.
    ProxyEnv lookup() const {
        return [this](std::string_view name) {
            auto it = vars.find(name);
            return it == vars.end() ? std::string() : it->second;
        };
    }
};

class HttpClientTest : public ::testing::Test {
protected:
    ClientReply send(ClientRequest req) { return runAwaitable(ioc, client.send(std::move(req))).value_or(ClientReply{}); }
    ClientRequest post(std::string url, std::string body = "{}") {
        ClientRequest r;
        r.url = std::move(url);
        r.body = std::move(body);
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    }

    // Must stay above client: members are built in order of declaration, and client takes a lookup
    // into env and the executor of ioc.
    FakeEnv env;
    FakeModelServer fake;
    boost::asio::io_context ioc;
    httpClient client{ioc.get_executor(), 5s, env.lookup()};
};

TEST_F(HttpClientTest, PostsBodyAndHeadersAndReturnsTheReply) {
    fake.enqueue(ScriptedReply::json(201, R"({"ok":true})"));
    auto req = post(fake.url("/v1/x?q=1"), "{\"a\":1}");
    req.headers.emplace_back("Authorization", "Bearer k");
    ClientReply r = send(req);
    ASSERT_EQ(r.outcome, Outcome::ok) << r.error;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_FALSE(r.truncated);

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/x?q=1");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer k");
    // The body {"a":1} is 7 bytes long.
    EXPECT_EQ(seen[0].header("Content-Length"), "7");
    EXPECT_FALSE(seen[0].has("Expect"));
    EXPECT_FALSE(seen[0].has("Cookie"));
}

}  // namespace
}  // namespace melvo
