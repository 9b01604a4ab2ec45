// Model calls and the proxy variables: a model API on this machine is called
// directly however its loopback address is written, so its key never passes
// through a proxy; other hosts go through the proxy.
#include <gtest/gtest.h>

#include <string>

#include "support/ai_endpoint_fixture.hpp"

namespace melvo::testing {
namespace {

const std::string stationBody = R"({"seed":{"title":"T","artist":"A"},"artists":["歌手A"]})";

TEST(ModelProxy, LoopbackInEverySpellingIsNeverProxied) {
    FakeModelServer model;
    model.setDefault(ScriptedReply::openAiText("[\"歌手A\"]"));
    FakeModelServer proxy;  // answers as the model would, so a proxied call shows only here
    proxy.setDefault(ScriptedReply::openAiText("[\"歌手A\"]"));
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    const std::string port = std::to_string(model.port());
    std::size_t calls = 0;
    for (const std::string host : {"127.0.0.1", "127.1", "0x7f000001", "2130706433", "0177.0.0.1",
                                   "[::ffff:127.0.0.1]"}) {
        Service svc(aiEnv(model, {{"AI_API_URL", "http://" + host + ":" + port + "/v1/chat/completions"},
                                  {"HTTP_PROXY", proxyUrl},
                                  {"http_proxy", proxyUrl}}));
        ASSERT_TRUE(svc.started()) << svc.log();
        const HttpReply r = postJson(svc, "/api/ai/artists", stationBody);
        EXPECT_EQ(r.status, 200) << host << ": " << r.body;
        EXPECT_EQ(model.requestCount(), ++calls) << host;
        EXPECT_EQ(proxy.requestCount(), 0u) << host;
    }
    // The proxy is used at all: a host elsewhere goes through it.
    Service svc(aiEnv(model, {{"AI_API_URL", "http://models.example/v1/chat/completions"}, {"HTTP_PROXY", proxyUrl}}));
    EXPECT_EQ(postJson(svc, "/api/ai/artists", stationBody).status, 200);
    ASSERT_EQ(proxy.requestCount(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://models.example/v1/chat/completions");
}

}  // namespace
}  // namespace melvo::testing
