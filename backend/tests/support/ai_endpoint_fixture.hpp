#pragma once
// A running service whose AI settings point at a fake model API inside the
// test, with helpers to post to the AI endpoints and read the prompts sent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "support/fake_model_server.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {

inline std::map<std::string, std::string> aiEnv(const FakeModelServer& model,
                                                std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {
        {"AI_ENABLED", "true"},
        {"AI_API_URL", model.url()},
        {"AI_API_KEY", "test-key"},
        {"AI_MODEL", "test-model"},
    };
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

inline HttpReply postJson(const Service& svc, std::string_view path, std::string body) {
    return request(svc.port(), "POST", path, {{"Content-Type", "application/json"}}, std::move(body));
}

// The prompt of each request the fake model API received, in order.
// A body of exactly `size` bytes whose one JSON value spans all of it: `head`
// (which opens a string value) padded, then the string and object closed.
inline std::string paddedBody(std::string_view head, std::size_t size) {
    const std::string_view tail = "\"}";
    return std::string(head) + std::string(size - head.size() - tail.size(), 'x') + std::string(tail);
}

inline std::vector<std::string> promptsSent(const FakeModelServer& model) {
    std::vector<std::string> out;
    for (const RecordedRequest& r : model.requests()) {
        auto doc = json::parseDocument(r.body);
        const json::Value* messages = doc ? doc->find("messages") : nullptr;
        if (!messages || messages->items().empty() || !messages->items()[0].find("content")) {
            ADD_FAILURE() << "unexpected model request body: " << r.body;
            out.emplace_back();
            continue;
        }
        out.push_back(messages->items()[0].find("content")->text());
    }
    return out;
}

inline std::string errorBody(std::string_view message) { return "{\"error\":\"" + std::string(message) + "\"}"; }

}  // namespace melvo::testing
