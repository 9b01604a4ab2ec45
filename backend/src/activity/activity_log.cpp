#include "activity/activity_log.hpp"

#include <cmath>
#include <ctime>

namespace melvo {

namespace {

using Clock = std::chrono::system_clock;

std::string isoTime(Clock::time_point at) {
    const std::time_t t = Clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

// Whole hours since the epoch, rounded down: an hour before 1970 is negative.
std::int64_t hourOf(Clock::time_point at) {
    return std::chrono::floor<std::chrono::hours>(at.time_since_epoch()).count();
}

// The place of an hour in the ring of 24, for hours before 1970 too.
std::size_t slotOf(std::int64_t hour) { return static_cast<std::size_t>(((hour % 24) + 24) % 24); }

std::int64_t localDayOf(Clock::time_point at) {
    const std::time_t t = Clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 10000LL + (tm.tm_mon + 1) * 100LL + tm.tm_mday;
}

constexpr double timeStep = 1.01;

std::size_t bucketOf(std::int64_t ms, std::size_t buckets) {
    if (ms < 1000) return static_cast<std::size_t>(std::max<std::int64_t>(ms, 0));
    const auto step = static_cast<std::size_t>(std::log(static_cast<double>(ms) / 1000.0) / std::log(timeStep));
    return std::min(1000 + step, buckets - 1);
}

std::int64_t msOfBucket(std::size_t bucket) {
    if (bucket < 1000) return static_cast<std::int64_t>(bucket);
    return std::llround(1000.0 * std::pow(timeStep, static_cast<double>(bucket - 1000)));
}

template <std::size_t N>
json::Value percentile(const std::array<std::uint32_t, N>& times, std::int64_t count, double p) {
    if (count <= 0) return json::Value();
    const auto rank = static_cast<std::int64_t>(std::ceil(p * static_cast<double>(count)));
    std::int64_t seen = 0;
    for (std::size_t b = 0; b < N; ++b) {
        seen += times[b];
        if (seen >= std::max<std::int64_t>(rank, 1)) return msOfBucket(b);
    }
    return msOfBucket(N - 1);
}

json::Value optionalCount(const std::optional<std::int64_t>& n) { return n ? json::Value(*n) : json::Value(); }

std::string_view featureName(AiFeature f) {
    switch (f) {
        case AiFeature::recommendations: return "recommendations";
        case AiFeature::artists: return "artists";
        case AiFeature::check: return "check";
    }
    return "check";
}

json::Value entryJson(const ActivityEntry& e) {
    return json::Value::record({
        {"at", isoTime(e.at)},
        {"feature", featureName(e.feature)},
        {"provider", e.provider},
        {"model", e.model},
        {"host", e.host},
        {"outcome", callOutcomeName(e.facts.outcome)},
        {"status", e.facts.status},
        {"ms", e.ms},
        {"upstreamCalls", e.facts.upstreamCalls},
        {"inputTokens", optionalCount(e.facts.inputTokens)},
        {"outputTokens", optionalCount(e.facts.outputTokens)},
        {"items", e.items},
        {"message", e.facts.message},
        {"note", e.facts.note},
    });
}

}  // namespace

std::string activityText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) continue;
        out.push_back(static_cast<char>(c));
    }
    if (out.size() <= maxBytes) return out;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

ActivityLog::ActivityLog(Clock::time_point since) : since_(since) { calls_.reserve(keptCalls); }

void ActivityLog::record(ActivityEntry e) {
    for (std::string* text : {&e.provider, &e.model, &e.host, &e.facts.message, &e.facts.note}) {
        *text = activityText(*text, maxFieldBytes);
        text->shrink_to_fit();
    }
    const bool failed = e.facts.outcome != CallOutcome::ok;
    const std::int64_t tokens = saturatingAdd(e.facts.inputTokens.value_or(0), e.facts.outputTokens.value_or(0));
    const std::int64_t hour = hourOf(e.at);
    const std::int64_t day = localDayOf(e.at);

    std::lock_guard lock(mutex_);
    // A connection check is kept among the calls, but the day's AI use is
    // the player's calls alone.
    if (e.feature != AiFeature::check) count(e, failed, tokens, hour, day);
    if (calls_.size() < keptCalls) {
        calls_.push_back(std::move(e));
    } else {
        calls_[next_] = std::move(e);
        next_ = (next_ + 1) % keptCalls;
    }
}

void ActivityLog::count(const ActivityEntry& e, bool failed, std::int64_t tokens, std::int64_t hour, std::int64_t day) {
    HourCount& h = hours_[slotOf(hour)];
    if (h.hour != hour) h = HourCount{hour};
    ++h.calls;
    h.failures += failed ? 1 : 0;
    h.tokens = saturatingAdd(h.tokens, tokens);

    if (today_.key != day) {
        today_ = Day{};
        today_.key = day;
    }
    ++today_.calls;
    today_.failures += failed ? 1 : 0;
    today_.inputTokens = saturatingAdd(today_.inputTokens, e.facts.inputTokens.value_or(0));
    today_.outputTokens = saturatingAdd(today_.outputTokens, e.facts.outputTokens.value_or(0));
    ++today_.times[bucketOf(e.ms, timeBuckets)];
}

json::Value ActivityLog::toJson(Clock::time_point now) const {
    const std::int64_t hourNow = hourOf(now);
    const std::int64_t dayNow = localDayOf(now);
    std::lock_guard lock(mutex_);

    json::Value calls = json::Value::array();
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        // Newest first: the one before `next_`, going back round the ring.
        const std::size_t at = (next_ + calls_.size() - 1 - i) % calls_.size();
        calls.push(entryJson(calls_[at]));
    }

    json::Value hours = json::Value::array();
    for (std::int64_t hour = hourNow - 23; hour <= hourNow; ++hour) {
        const HourCount& h = hours_[slotOf(hour)];
        const bool counted = h.hour == hour;
        hours.push(json::Value::record({
            {"at", isoTime(Clock::time_point(std::chrono::hours(hour)))},
            {"calls", counted ? h.calls : 0},
            {"failures", counted ? h.failures : 0},
            {"tokens", counted ? h.tokens : 0},
        }));
    }

    const bool counted = today_.key == dayNow;
    const std::int64_t count = counted ? today_.calls : 0;
    json::Value today = json::Value::record({
        {"calls", count},
        {"failures", counted ? today_.failures : 0},
        {"inputTokens", counted ? today_.inputTokens : 0},
        {"outputTokens", counted ? today_.outputTokens : 0},
        {"medianMs", percentile(today_.times, count, 0.5)},
        {"p95Ms", percentile(today_.times, count, 0.95)},
    });

    return json::Value::record({
        {"since", isoTime(since_)},
        {"calls", std::move(calls)},
        {"hours", std::move(hours)},
        {"today", std::move(today)},
    });
}

std::size_t ActivityLog::memoryBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t bytes = sizeof(*this) + calls_.capacity() * sizeof(ActivityEntry);
    for (const ActivityEntry& e : calls_) {
        for (const std::string* text : {&e.provider, &e.model, &e.host, &e.facts.message, &e.facts.note}) {
            if (text->capacity() > 15) bytes += text->capacity() + 1;
        }
    }
    return bytes;
}

}  // namespace melvo
