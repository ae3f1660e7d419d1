/*
 * Decides from the outcome of one attempt whether another is worth making and how long to wait
 * first. add_header_line() folds the received lines into a map keyed by lower-case name, and both
 * decisions look their headers up there by lower-case literals. The delay is the service's own
 * wait when a usable one was sent, otherwise an exponential one. The clock and the jitter come in
 * as arguments, so a delay can be worked out for fixed inputs.
 */
#include "platform/service/retry_policy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <random>

#include "core/openai_wire.h"
#include "platform/service/curl_library.h"

namespace corvane {
namespace {

// Strips spaces and tabs but not line ends, which add_header_line() has already removed. Text that
// is all blanks returns early, so the search for the last character below cannot fail.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal number, independent of the process locale (Qt sets LC_NUMERIC from the user's environment).
std::optional<double> parse_number(const std::string& text) {
    const std::string value = trimmed(text);
    double number = 0;
    const char* end = value.data() + value.size();
    // from_chars stops at the first character it cannot use, hence the comparison with `end`
    // below: "5 s" is refused rather than read as 5. An HTTP date is refused too, which sends
    // requested_seconds() on to its date branch.
    const auto result = std::from_chars(value.data(), end, number);
    if (value.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return number;
}

std::optional<double> requested_seconds(const HttpHeaders& headers,
                                        std::chrono::system_clock::time_point now) {
    if (const auto ms = headers.find("retry-after-ms"); ms != headers.end()) {
        // Text that is no number falls through to retry-after, but a number settles it even when
        // it is too large: "90000" gives 90 s, which requested_retry_delay() turns down without
        // looking at retry-after.
        if (const auto number = parse_number(ms->second)) return *number / 1000.0;
    }
    const auto after = headers.find("retry-after");
    if (after == headers.end()) return std::nullopt;
    if (const auto number = parse_number(after->second)) return number;
    const std::string date = trimmed(after->second);
    // curl's date parser answers -1 for text it cannot read. A date already past yields a negative
    // wait, which the caller's range check drops.
    const time_t when = curl_library().getdate(date.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    // A date centuries away does not fit the clock's nanoseconds. Only waits up to a minute are taken, so
    // the date is clamped to an hour either side of now before the conversion.
    const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto hour = 3600LL;
    const auto clamped = std::clamp<long long>(when, now_seconds - hour, now_seconds + hour);
    return std::chrono::duration<double>(
               std::chrono::system_clock::from_time_t(static_cast<time_t>(clamped)) - now)
        .count();
}

}  // namespace

void add_header_line(HttpHeaders& headers, const std::string& line) {
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = line.substr(0, colon);
    // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
    // char.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto first = line.find_first_not_of(" \t", colon + 1);
    const auto last = line.find_last_not_of(" \t\r\n");
    // For "Name: \r\n" the first non-blank is the "\r" and the last is the colon, so `last <
    // first` and the value is stored empty.
    headers[name] = first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1);
}

bool should_retry(const AttemptOutcome& outcome) {
    if (outcome.kind != AttemptOutcome::Kind::response) return true;
    // Tested ahead of x-should-retry, so even "true" there cannot bring back a request refused for
    // its quota.
    if (outcome.status == 429 && service_error_code(outcome.body) == "insufficient_quota") return false;
    // Only the exact words "true" and "false" decide; another value leaves the decision to the
    // status.
    if (const auto header = outcome.headers.find("x-should-retry"); header != outcome.headers.end()) {
        const std::string value = trimmed(header->second);
        if (value == "true") return true;
        if (value == "false") return false;
    }
    const long status = outcome.status;
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

std::optional<std::chrono::milliseconds> requested_retry_delay(const HttpHeaders& headers,
                                                               std::chrono::system_clock::time_point now) {
    const auto seconds = requested_seconds(headers, now);
    // NaN fails both comparisons, infinity the second.
    if (!seconds || !(*seconds > 0.0 && *seconds <= 60.0)) return std::nullopt;
    // Rounded up so the wait is not shorter than asked: 0.0004 s becomes 1 ms, not 0. The range
    // check above keeps the product within 60000, well inside the integer type.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(*seconds * 1000.0)));
}

std::chrono::milliseconds retry_delay(const HttpHeaders& headers, int retries_done, double jitter,
                                      std::chrono::system_clock::time_point now) {
    if (const auto requested = requested_retry_delay(headers, now)) return *requested;
    // With no retries done the base is 0.5 s, then 1, 2, 4 and 8 s, where it stays. The cap comes
    // before the jitter, so long waits still spread out: one retry done and a jitter of 0.75 give
    // 750 ms. A requested delay gets no jitter.
    const double seconds = std::min(0.5 * std::pow(2.0, std::min(retries_done, 30)), 8.0) * jitter;
    return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000.0));
}

double random_jitter() {
    // One generator per thread, seeded on first use, so concurrent requests need no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.75, 1.0)(generator);
}

}  // namespace corvane
