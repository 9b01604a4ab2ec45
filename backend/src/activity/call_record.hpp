#pragma once
// One call for the record of AI calls, kept by the endpoint that makes it:
// timed from the request's arrival, written once when it ends.
#include <chrono>
#include <cstdint>
#include <string_view>

#include <string>

#include "activity/activity_book.hpp"
#include "activity/call_facts.hpp"
#include "http/message.hpp"
#include "http/platform_user.hpp"

namespace melvo {

// Whom a call went to, as the record names it.
struct CallTarget {
    std::string_view provider;  // "openai" or "anthropic"
    std::string_view model;
    std::string_view apiUrl;  // only its host and port are kept
};

class CallRecord {
public:
    // The call is recorded for the platform user the request names.
    CallRecord(ActivityBook& book, const http::Request& req, AiFeature feature)
        : book_(book), user_(http::platformUser(req)), feature_(feature) {}

    CallFacts facts;

    void finish(const CallTarget& target, std::int64_t items = 0);
    // Refused before the request said which provider it was for.
    void finishUnnamed(CallOutcome outcome);

private:
    ActivityEntry entry();

    ActivityBook& book_;
    std::string user_;
    AiFeature feature_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point arrived_ = std::chrono::system_clock::now();
};

}  // namespace melvo
