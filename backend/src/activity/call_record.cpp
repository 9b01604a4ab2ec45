#include "activity/call_record.hpp"

#include "core/format.hpp"
#include "core/url.hpp"

namespace melvo {

namespace {

constexpr std::string_view noteTimedOut = "连不上服务商：等了 %d 秒没有回应。";

}  // namespace

void CallRecord::finish(const CallTarget& target, std::int64_t items) {
    ActivityEntry e = entry();
    e.provider = target.provider;
    e.model = target.model;
    if (const auto url = parseHttpUrl(target.apiUrl)) e.host = url->host + ":" + url->port;
    e.items = items;
    book_.record(user_, std::move(e));
}

void CallRecord::finishUnnamed(CallOutcome outcome) {
    facts.outcome = outcome;
    book_.record(user_, entry());
}

ActivityEntry CallRecord::entry() {
    ActivityEntry e;
    e.at = arrived_;
    e.feature = feature_;
    e.facts = std::move(facts);
    e.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    // The wait is the whole of what is known about a time-out.
    if (e.facts.outcome == CallOutcome::timeout && e.facts.note.empty())
        e.facts.note = formatText(noteTimedOut, {std::int64_t{(e.ms + 500) / 1000}});
    return e;
}

}  // namespace melvo
