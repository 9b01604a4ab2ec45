#include "http/http_dates.hpp"

#include <array>
#include <chrono>

#include "core/text.hpp"

namespace melvo {

namespace {

namespace chr = std::chrono;

constexpr std::array<std::string_view, 7> shortWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                          "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t secondsPerDay = 86400;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t earliestFormattable = -62135596800;
constexpr std::int64_t latestFormattable = 253402300799;

// A cursor over the date text; every reader consumes only on success.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return s_.empty(); }

    bool literal(std::string_view lit) {
        if (!s_.starts_with(lit)) return false;
        s_.remove_prefix(lit.size());
        return true;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(std::size_t n) {
        if (s_.size() < n) return std::nullopt;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (s_[i] < '0' || s_[i] > '9') return std::nullopt;
            v = v * 10 + (s_[i] - '0');
        }
        s_.remove_prefix(n);
        return v;
    }
    // Index of the name at the cursor (whole word, any letter case).
    template <std::size_t N>
    std::optional<int> name(const std::array<std::string_view, N>& names) {
        std::size_t len = 0;
        while (len < s_.size() && ((s_[len] >= 'a' && s_[len] <= 'z') || (s_[len] >= 'A' && s_[len] <= 'Z'))) ++len;
        for (std::size_t i = 0; i < N; ++i) {
            if (asciiIEquals(s_.substr(0, len), names[i])) {
                s_.remove_prefix(len);
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    bool gmt() {
        if (s_.size() < 3 || !asciiIEquals(s_.substr(0, 3), "GMT")) return false;
        s_.remove_prefix(3);
        return true;
    }

private:
    std::string_view s_;
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "HH:MM:SS"
bool readTime(Reader& r, Fields& f) {
    auto h = r.digits(2);
    if (!h || !r.literal(":")) return false;
    auto m = r.digits(2);
    if (!m || !r.literal(":")) return false;
    auto s = r.digits(2);
    if (!s) return false;
    f.hour = *h;
    f.minute = *m;
    f.second = *s;
    return true;
}

std::optional<std::int64_t> toUnix(const Fields& f) {
    // A leap second (60) is allowed by HTTP and counts as the next second.
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    const chr::year_month_day ymd{chr::year{f.year}, chr::month{static_cast<unsigned>(f.month)},
                                  chr::day{static_cast<unsigned>(f.day)}};
    if (!ymd.ok()) return std::nullopt;
    const std::int64_t days = chr::sys_days{ymd}.time_since_epoch().count();
    return days * secondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> parseImfFixdate(std::string_view text) {
    Reader r(text);
    Fields f;
    if (!r.name(shortWeekdays) || !r.literal(", ")) return std::nullopt;
    auto day = r.digits(2);
    if (!day || !r.literal(" ")) return std::nullopt;
    auto month = r.name(months);
    if (!month || !r.literal(" ")) return std::nullopt;
    auto year = r.digits(4);
    if (!year || !r.literal(" ") || !readTime(r, f) || !r.literal(" ") || !r.gmt() || !r.done()) return std::nullopt;
    f.day = *day;
    f.month = *month + 1;
    f.year = *year;
    return toUnix(f);
}

// A two-digit year that would lie more than 50 years ahead means the most
// recent past year with those digits.
int expandTwoDigitYear(int yy) {
    const int current =
        static_cast<int>(chr::year_month_day{chr::floor<chr::days>(chr::system_clock::now())}.year());
    int year = current - current % 100 + yy;
    if (year > current + 50) year -= 100;
    return year;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::int64_t> parseRfc850(std::string_view text) {
    Reader r(text);
    Fields f;
    if (!r.name(longWeekdays) || !r.literal(", ")) return std::nullopt;
    auto day = r.digits(2);
    if (!day || !r.literal("-")) return std::nullopt;
    auto month = r.name(months);
    if (!month || !r.literal("-")) return std::nullopt;
    auto year = r.digits(2);
    if (!year || !r.literal(" ") || !readTime(r, f) || !r.literal(" ") || !r.gmt() || !r.done()) return std::nullopt;
    f.day = *day;
    f.month = *month + 1;
    f.year = expandTwoDigitYear(*year);
    return toUnix(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> parseAsctime(std::string_view text) {
    Reader r(text);
    Fields f;
    if (!r.name(shortWeekdays) || !r.literal(" ")) return std::nullopt;
    auto month = r.name(months);
    if (!month || !r.literal(" ")) return std::nullopt;
    std::optional<int> day = r.literal(" ") ? r.digits(1) : r.digits(2);
    if (!day || !r.literal(" ") || !readTime(r, f) || !r.literal(" ")) return std::nullopt;
    auto year = r.digits(4);
    if (!year || !r.done()) return std::nullopt;
    f.day = *day;
    f.month = *month + 1;
    f.year = *year;
    return toUnix(f);
}

}  // namespace

std::optional<std::string> formatHttpDate(std::int64_t unixSeconds) {
    if (unixSeconds < earliestFormattable || unixSeconds > latestFormattable) return std::nullopt;
    const chr::sys_seconds t{chr::seconds{unixSeconds}};
    const auto day = chr::floor<chr::days>(t);
    const chr::year_month_day ymd{day};
    const chr::weekday wd{day};
    const chr::hh_mm_ss hms{t - day};
    // Written by hand: this runs for every file served.
    std::string out;
    out.reserve(29);
    auto two = [&out](unsigned v) {
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
    };
    out += shortWeekdays[wd.c_encoding()];
    out += ", ";
    two(static_cast<unsigned>(ymd.day()));
    out += ' ';
    out += months[static_cast<unsigned>(ymd.month()) - 1];
    out += ' ';
    const auto y = static_cast<unsigned>(static_cast<int>(ymd.year()));
    two(y / 100);
    two(y % 100);
    out += ' ';
    two(static_cast<unsigned>(hms.hours().count()));
    out += ':';
    two(static_cast<unsigned>(hms.minutes().count()));
    out += ':';
    two(static_cast<unsigned>(hms.seconds().count()));
    out += " GMT";
    return out;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    text = trimSpace(text);
    if (auto t = parseImfFixdate(text)) return t;
    if (auto t = parseRfc850(text)) return t;
    return parseAsctime(text);
}

}  // namespace melvo
