#pragma once
// The connection check's verdict: one message that sums up what the check
// found, and each fault at the field of the settings form that explains it.
// A pure function over facts the check gathered (connection_check.hpp).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_api/reply_reading.hpp"
#include "config/provider.hpp"
#include "outbound/transport_failure.hpp"

namespace melvo {

inline constexpr std::chrono::seconds aiCheckLimit{15};

// Everything the check found, for the one message that sums it up.
struct AiCheckFacts {
    Provider provider = Provider::openAi;
    std::string model;
    std::string host;      // of the address called, for messages
    TransportFailure failure = TransportFailure::none;
    std::string failureText;  // the client's own words for `other`
    int status = 0;           // of the call, when a reply came
    std::string body;         // of the call
    std::int64_t elapsedMs = 0;
    std::optional<std::vector<std::string>> models;  // when the list answered
    bool suggested = false;                           // a suggestedApiUrl goes with the answer
    std::string apiKey;                               // masked wherever the provider echoes it
    std::chrono::milliseconds limit = aiCheckLimit;   // how long the check waited at most
    bool localHost = false;                           // the address is on this machine or its network
    bool otherFormPath = false;                       // pathOfOtherForm for the address called
    std::string apiUrl;                               // the address called, for its native path
    // What the chat call's bytes were, as sendAdapted read them; when not
    // given, what `body` alone reads as.
    std::optional<UnusableReply> unusable;
    // The call went without a key: a stored key was kept back from this
    // address (another server's), and the address may go without one.
    bool storedKeyWithheld = false;
    bool webPage = false;       // the address answered with an HTML page (isWebPage)
    std::string presetName;     // the known provider of the address's host (provider_presets); empty when none
    std::string presetAddress;  // its chat endpoint in the chosen format; empty when it has none there
};

// Whether a reply is a web page (a console or documentation page) rather than
// an API's answer: served as HTML, or a body that begins as an HTML document.
bool isWebPage(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);

// The field of the settings form a problem is at; its name is the form's and
// the reply's ("apiUrl", "apiKey", "model", "provider").
enum class AiField { apiUrl, apiKey, model, provider };
std::string_view fieldName(AiField field);

struct FieldProblem {
    AiField field;
    std::string message;
};

struct AiCheckVerdict {
    bool ok = false;
    std::string message;                 // every problem's message, in order, or the one outcome
    std::vector<FieldProblem> problems;  // the fields at fault, the likeliest cause first
};

// The diagnosis: a web page named as such first (with where the API address
// of that provider, or of such services, is found); then one of success, name not resolved, refused, certificate, TLS,
// time-out, the service stopping, key refused, wrong address, unknown model,
// a spent balance (at the key), a relay without a channel for the model or a
// model that takes only streaming calls (at the model), rate or quota,
// provider error, a reply in the other form, no chat reply at all, a reply
// that cannot be used (compressed unasked, a local server's native format,
// a stream not understood), a model that gave no answer or spent its whole
// output budget on reasoning; with the
// provider's own words (at most 200 characters, the key masked) where it
// gave some. A time-out on a local address says the model may still be
// loading, with the time really waited. A failure on an address whose path
// belongs to the other form, or to a local server's native API, names that first (a provider answers such a path
// with 401 or 404 as readily as a wrong key). Each failure that a field
// explains is also a problem at that field: the address for a host that
// cannot be reached, a wrong path or the other form's path; the key for a
// refusal; the model for an unknown model; the format for a reply in the
// other form. While the path is the other form's the key is not judged (the
// provider refuses a key sent the other form's way), and a known provider
// without an endpoint in the chosen format is named at the format.
// suggestedApiUrl follows the same facts (see checkAiConnection): a known
// provider's own address in the chosen format, never a path appended to a
// web page's.
AiCheckVerdict diagnoseAiCheck(const AiCheckFacts& facts);

// The verdict when no model was given: what the call showed about the address
// and the key is kept (the address suggestion when there is one), any
// problem it had with the (empty) model is replaced by the model being
// missing, with a pointer to the list when one came.
AiCheckVerdict withoutModel(const AiCheckVerdict& verdict, bool suggested, bool listed);

// The message that sums up a list of problems: each one's message, in order.
std::string joinProblems(const std::vector<FieldProblem>& problems);

}  // namespace melvo
