#pragma once
// A running service whose documents folder and fallback path live in a temp
// folder the test owns, with helpers for the configuration endpoints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace melvo::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline json::Value parseReply(const HttpReply& r) {
    auto v = json::parseDocument(r.body);
    EXPECT_TRUE(v.ok()) << r.body;
    return v.ok() ? *v : json::Value();
}

// A top-level member of a JSON reply as text: "true"/"false" for a bool,
// "<absent>" when the reply has no such member.
inline std::string field(const HttpReply& r, std::string_view key) {
    auto doc = json::parseDocument(r.body);
    const json::Value* v = doc ? doc->find(key) : nullptr;
    if (!v) return "<absent>";
    if (v->kind() == json::Value::Kind::Bool) return v->asBool() ? "true" : "false";
    return v->text();
}

// Member lookup by path ("config", "aiRecommendation"); null when missing.
inline json::Value member(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* at = &v;
    for (std::string_view key : path) {
        at = at->find(key);
        if (!at) return {};
    }
    return *at;
}

// The bytes the service writes for a configuration saved through the
// settings page (the switch always set).
inline std::string savedBytes(const std::string& server, const std::string& user, const std::string& password,
                              bool enabled, const std::string& provider, const std::string& apiUrl,
                              const std::string& apiKey, const std::string& model) {
    return "{\n  \"serverUrl\": \"" + server + "\",\n  \"username\": \"" + user + "\",\n  \"password\": \"" +
           password + "\",\n  \"aiRecommendation\": {\n    \"enabled\": " + (enabled ? "true" : "false") +
           ",\n    \"provider\": \"" + provider + "\",\n    \"apiUrl\": \"" + apiUrl + "\",\n    \"apiKey\": \"" +
           apiKey + "\",\n    \"model\": \"" + model + "\"\n  }\n}\n";
}

using Env = std::map<std::string, std::string>;

class ConfigService {
public:
    // docs: create the documents folder before start.
    explicit ConfigService(std::map<std::string, std::string> env = {}, bool docs = true,
                           const std::map<std::string, std::string>& files = {}) {
        if (docs) fs::create_directories(docsDir());
        for (const auto& [rel, content] : files) tmp_.write(rel, content);
        env.emplace("DOCUMENTS_DIR", docsDir().string());
        env.emplace("FALLBACK_CONFIG_PATH", fallback().string());
        svc_ = std::make_unique<Service>(std::move(env));
        EXPECT_TRUE(svc_->started());
        EXPECT_TRUE(svc_->waitForLog("监听 "));
    }

    fs::path root() const { return tmp_.path(); }
    fs::path docsDir() const { return tmp_.path() / "docs"; }
    fs::path fallback() const { return tmp_.path() / "var" / "config.json"; }
    Service& svc() { return *svc_; }
    int port() const { return svc_->port(); }
    std::string log() const { return svc_->log(); }

    HttpReply get(std::string_view target, const HeaderList& headers = {}) const {
        return request(port(), "GET", target, headers);
    }
    HttpReply put(const std::string& body, const HeaderList& headers = {}, std::string_view method = "PUT") const {
        HeaderList h = headers;
        h.emplace_back("Content-Type", "application/json");
        return request(port(), method, "/api/config", h, body);
    }

private:
    TempDir tmp_;
    std::unique_ptr<Service> svc_;
};

}  // namespace melvo::testing
