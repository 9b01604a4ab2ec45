#pragma once
// What an AI feature gives its endpoint (ai/handlers.cpp), which handles
// both features alike: each is a type with
//   Request                         the body as the browser sends it
//   kind, bodyLimit, logFailed      its entry in the record, the body's limit,
//                                   the log line of an unexpected failure
//   clean(const Request&)           the browser's input bounded, or the 400's message
//   prompt(const Request&)          the prompt for the cleaned request
//   read(const ModelAnswer&, const Request&)
//                                   what the player gets from the answer
// All of it pure: the endpoint does the I/O.
#include <cstdint>

#include "core/json.hpp"

namespace melvo {

// The reply's JSON body and how many names, ids or songs it holds.
struct FeatureReply {
    json::Value body;
    std::int64_t items = 0;
};

}  // namespace melvo
