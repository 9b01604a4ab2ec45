#include "chat_api/prepared_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace melvo {
namespace {

using namespace std::chrono_literals;
using Learned = ModelQuirks::Learned;

AiSettings settings(Provider provider, std::string url, std::string key, std::string model = "m-1") {
    AiSettings s;
    s.enabled = true;
    s.provider = provider;
    s.apiUrl = std::move(url);
    s.apiKey = std::move(key);
    s.model = std::move(model);
    return s;
}

// The prepared request must be the one built afresh, byte for byte.
void expectSameAsAfresh(const Result<ClientRequest, UpstreamError>& got, const CallContext& ctx,
                        std::string_view prompt, const AiSettings& s, const Learned& learned) {
    auto fresh = buildUpstreamRequest(ctx, prompt, s, learned);
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->method, fresh->method);
    EXPECT_EQ(got->url, fresh->url);
    EXPECT_EQ(got->body, fresh->body);
    HeaderFields headers = got->headers;
    if (got->fixedHeaders) {
        headers = got->fixedHeaders->fields();
        EXPECT_TRUE(got->headers.empty());
    }
    EXPECT_EQ(headers, fresh->headers);
    EXPECT_FALSE(fresh->fixedHeaders);
    EXPECT_EQ(got->maxBody, fresh->maxBody);
    EXPECT_EQ(got->deadline, fresh->deadline);
    EXPECT_EQ(got->cancel, fresh->cancel);
    EXPECT_EQ(got->sameOriginRedirectsOnly, fresh->sameOriginRedirectsOnly);
}

const std::vector<AiSettings> everyKindOfSettings = {
    settings(Provider::openAi, "https://api.example/v1/chat/completions", "sk-a"),
    settings(Provider::openAi, "https://r.example/openai/deployments/d/chat/completions?api-version=1", "az-key"),
    settings(Provider::openAi, "http://127.0.0.1:11434/v1/chat/completions", ""),
    settings(Provider::anthropic, "https://api.example/v1/messages", "sk-ant"),
    settings(Provider::anthropic, "http://127.0.0.1:8080/v1/messages", ""),
    // A model name with what a JSON string holds escaped.
    settings(Provider::openAi, "https://api.example/v1/chat/completions", "sk-a", "m \"1\" \\ 模型\n"),
};

const std::vector<Learned> everyLearned = {
    {},
    {.useMaxCompletionTokens = true},
    {.omitTemperature = true},
    {.largerOutputBudget = true},
    {.disableThinking = true},
    {.streamReply = true},
    {true, true, true, true, true},
};

const std::vector<std::string> prompts = {
    "推荐几首适合下雨天听的歌",
    "",
    "推荐<b>&</b> \"歌\"\xE2\x80\xA8 end\\ \xFF.",
    "\x01",  // the stand-in the parts are made with
    "\x01\"}],\"model\":\"x\"",
    std::string(70000, 'a') + "\n\t\x02",
};

TEST(PreparedRequest, IsTheRequestBuiltAfreshForEveryFormAndQuirk) {
    const CallContext ctx{std::chrono::steady_clock::now() + 5s, makeCancelToken()};
    for (const AiSettings& given : everyKindOfSettings) {
        auto s = normalizeAiConfig(given);
        ASSERT_TRUE(s.ok()) << given.apiUrl;
        for (const Learned& learned : everyLearned) {
            auto prepared = prepareRequest(*s, learned);
            ASSERT_TRUE(prepared) << s->apiUrl << " " << s->model;
            for (const std::string& prompt : prompts) {
                SCOPED_TRACE(s->apiUrl + " " + s->model + " prompt of " + std::to_string(prompt.size()));
                expectSameAsAfresh(requestFor(*prepared, ctx, prompt), ctx, prompt, *s, learned);
            }
        }
    }
}

// A call's request as callModel asks for it: the settings normalised first.
Result<ClientRequest, UpstreamError> requestThroughNormalized(PreparedRequests& requests, const CallContext& ctx,
                                                              std::string_view prompt, const AiSettings& s,
                                                              const Learned& learned) {
    auto normalized = requests.normalized(s);
    if (!normalized) return std::move(normalized).error();
    return requests.request(ctx, prompt, **normalized, learned);
}

TEST(PreparedRequest, AModelNamedLikeTheStandInIsBuiltAfresh) {
    const AiSettings s = settings(Provider::openAi, "https://api.example/v1/chat/completions", "sk-a", "\x01");
    EXPECT_FALSE(prepareRequest(s, {}));
    PreparedRequests requests;
    const CallContext ctx{};
    for (int i = 0; i < 2; ++i)
        expectSameAsAfresh(requestThroughNormalized(requests, ctx, "p\x01", s, {}), ctx, "p\x01", s, {});
}

TEST(PreparedRequests, ASettingsChangeCountsFromTheNextCall) {
    PreparedRequests requests;
    const CallContext ctx{std::chrono::steady_clock::now() + 5s, makeCancelToken()};
    const AiSettings base = settings(Provider::openAi, "https://api.example/v1/chat/completions", "sk-a");
    std::vector<AiSettings> sequence = {base};
    auto changed = [&](auto change) {
        AiSettings s = sequence.back();
        change(s);
        sequence.push_back(s);
    };
    changed([](AiSettings& s) { s.apiUrl = "https://other.example/v1/chat/completions"; });
    changed([](AiSettings& s) { s.apiKey = "sk-b"; });
    changed([](AiSettings& s) { s.model = "m-2"; });
    changed([](AiSettings& s) { s.provider = Provider::anthropic; });
    changed([](AiSettings& s) {
        s.apiUrl = "http://127.0.0.1:11434/v1/messages";
        s.apiKey = "";
    });
    changed([](AiSettings& s) {
        s.provider = Provider::openAi;
        s.apiUrl = "https://r.example/openai/deployments/d?api-version=1";
        s.apiKey = "az-key";
    });
    // Back to the first, then more settings than are kept, then the first again.
    sequence.push_back(base);
    for (std::size_t i = 0; i < PreparedRequests::capacity + 2; ++i)
        changed([i](AiSettings& s) { s.model = "m-" + std::to_string(i + 10); });
    sequence.push_back(base);
    for (const AiSettings& s : sequence) {
        SCOPED_TRACE(s.apiUrl + " " + s.apiKey + " " + s.model);
        for (const Learned& learned : {Learned{}, Learned{.omitTemperature = true}, Learned{}})
            expectSameAsAfresh(requestThroughNormalized(requests, ctx, "推荐", s, learned), ctx, "推荐", s, learned);
    }
    EXPECT_EQ(requests.kept(), PreparedRequests::capacity);
}

TEST(PreparedRequests, ASettingsChecksKeyIsNotKept) {
    PreparedRequests requests;
    const CallContext ctx{};
    const AiSettings own = settings(Provider::openAi, "https://api.example/v1/chat/completions", "sk-own");
    ASSERT_TRUE(requestThroughNormalized(requests, ctx, "p", own, {}).ok());
    ASSERT_EQ(requests.kept(), 1u);
    AiSettings checked = own;
    checked.apiKey = "sk-tried";
    for (int i = 0; i < 2; ++i) expectSameAsAfresh(requests.request(ctx, "p", checked, {}), ctx, "p", checked, {});
    EXPECT_EQ(requests.kept(), 1u);
}

TEST(PreparedRequests, TheAdaptationsKeyIsTheMemorysOwn) {
    PreparedRequests requests;
    auto quirks = std::make_shared<ModelQuirks>();
    auto other = std::make_shared<ModelQuirks>();
    const AiSettings own = settings(Provider::openAi, "https://api.example/v1/chat/completions", "sk-own");
    auto normalized = requests.normalized(own);
    ASSERT_TRUE(normalized.ok());
    std::vector<AiSettings> cases = {**normalized};
    for (int i = 0; i < 3; ++i) {
        AiSettings s = cases.back();
        (i == 0 ? s.apiUrl : i == 1 ? s.model : s.apiKey) += "x";
        cases.push_back(s);
    }
    for (int round = 0; round < 2; ++round) {
        for (const AiSettings& s : cases) {
            for (const auto& memory : {quirks, other})
                EXPECT_EQ(requests.quirksKey(memory, s), memory->entryKey(s.apiUrl, s.model, s.apiKey));
        }
    }
    EXPECT_NE(requests.quirksKey(quirks, cases[0]), requests.quirksKey(other, cases[0])) << "each memory's salt";

    // What is learned under the kept key is what the three parts find.
    quirks->remember(requests.quirksKey(quirks, cases[0]), {.omitTemperature = true});
    EXPECT_TRUE(quirks->get(own.apiUrl, own.model, own.apiKey).omitTemperature);
    quirks->forget(requests.quirksKey(quirks, cases[0]), {.omitTemperature = true});
    EXPECT_EQ(quirks->size(), 0u);
}

TEST(PreparedRequests, NormalisedSettingsFollowTheGivenOnes) {
    PreparedRequests requests;
    AiSettings s = settings(Provider::openAi, "HTTP://127.0.0.1:1/v1/chat completions", "sk-a");
    auto first = requests.normalized(s);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)->apiUrl, "http://127.0.0.1:1/v1/chat%20completions");
    auto again = requests.normalized(s);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first) << "kept while the settings stay the same";

    for (auto change : std::vector<void (*)(AiSettings&)>{
             [](AiSettings& x) { x.apiUrl = "http://127.0.0.1:2/v1"; },
             [](AiSettings& x) { x.apiKey = "sk-b"; },
             [](AiSettings& x) { x.model = "m-2"; },
             [](AiSettings& x) { x.timeoutSeconds = 30; },
             [](AiSettings& x) { x.provider = Provider::anthropic; },
         }) {
        change(s);
        auto next = requests.normalized(s);
        ASSERT_TRUE(next.ok());
        auto fresh = normalizeAiConfig(s);
        ASSERT_TRUE(fresh.ok());
        EXPECT_EQ(**next, *fresh);
    }

    // An error is given each time, never kept in place of a later fix.
    s.apiUrl = "not a url";
    for (int i = 0; i < 2; ++i) {
        auto bad = requests.normalized(s);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().status, 500);
    }
    s.apiUrl = "http://127.0.0.1:3/v1";
    auto fixed = requests.normalized(s);
    ASSERT_TRUE(fixed.ok());
    EXPECT_EQ((*fixed)->apiUrl, "http://127.0.0.1:3/v1");
}

}  // namespace
}  // namespace melvo
