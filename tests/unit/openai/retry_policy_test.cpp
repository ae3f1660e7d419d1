/*
 * Checks the two decisions that follow a failed request: whether should_retry allows another
 * attempt, and how long retry_delay then waits. Both are driven by tables, with outcome, headers,
 * clock and jitter passed in, so the expected results are exact and nothing has to sleep. The
 * random part, random_jitter, is tested apart for its range.
 */
#include "platform/service/retry_policy.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using std::chrono::milliseconds;
using Kind = AttemptOutcome::Kind;

// Comes with status 429 just as kRateLimit does, so the body has to tell the two apart.
const std::string kQuota =
    R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota","code":"insufficient_quota"}})";
const std::string kRateLimit =
    R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})";

TEST(RetryPolicy, WhichOutcomesAreRetried) {
    struct Case {
        Kind kind;
        // Stays 0 when no response came.
        long status;
        HttpHeaders headers;
        std::string body;
        bool retry;
    };
    // The x-should-retry header overrides the status both ways: 400 with "true" is retried, 500
    // with "false" is not, and "maybe" leaves the status to decide. A spent quota outranks even
    // "true".
    const Case cases[] = {
        {Kind::connection_error, 0, {}, "", true},
        {Kind::timeout, 0, {}, "", true},
        {Kind::response, 400, {}, "", false},
        {Kind::response, 401, {}, "", false},
        {Kind::response, 404, {}, "", false},
        {Kind::response, 408, {}, "", true},
        {Kind::response, 409, {}, "", true},
        {Kind::response, 413, {}, "", false},
        {Kind::response, 429, {}, kRateLimit, true},
        {Kind::response, 429, {}, kQuota, false},
        {Kind::response, 429, {{"x-should-retry", "true"}}, kQuota, false},
        {Kind::response, 500, {}, "", true},
        {Kind::response, 503, {}, "", true},
        {Kind::response, 500, {{"x-should-retry", "false"}}, "", false},
        {Kind::response, 400, {{"x-should-retry", "true"}}, "", true},
        {Kind::response, 400, {{"x-should-retry", "maybe"}}, "", false},
    };
    for (const auto& c : cases) {
        const AttemptOutcome outcome{c.kind, c.status, c.headers, c.body};
        EXPECT_EQ(should_retry(outcome), c.retry)
            << "status " << c.status << " kind " << static_cast<int>(c.kind) << " body " << c.body;
    }
}

TEST(RetryPolicy, DelayFromHeadersOrBackoff) {
    // A fixed clock makes the date rows exact: 22:13:30 is 10 s ahead, thus 10000 ms.
    const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);  // Tue, 14 Nov 2023 22:13:20 GMT
    struct Case {
        const char* label;
        HttpHeaders headers;
        int retries_done;
        // Scales the backoff but not a wait the service asked for: with 0.8, a retry-after of 2
        // still gives 2000.
        double jitter;
        long long expected_ms;
    };
    // Backoff is 500 ms doubled for each retry done, capped at 8000, times the jitter: one retry
    // done gives 1000 * 0.75 = 750. An unreadable retry-after-ms lets retry-after be tried, but a
    // readable one out of range goes straight to backoff. The year 3000 lies past what a 64-bit
    // count of nanoseconds since 1970 can hold, so that row also exercises the date arithmetic at
    // its limits.
    const Case cases[] = {
        {"backoff, first retry", {}, 0, 1.0, 500},
        {"backoff, second retry, least jitter", {}, 1, 0.75, 750},
        {"backoff capped at 8 s", {}, 10, 1.0, 8000},
        {"retry-after-ms", {{"retry-after-ms", "250"}}, 0, 1.0, 250},
        {"retry-after-ms fractional", {{"retry-after-ms", " 12.5 "}}, 0, 1.0, 13},
        {"retry-after-ms wins over retry-after",
         {{"retry-after-ms", "40"}, {"retry-after", "3"}},
         0,
         1.0,
         40},
        {"bad retry-after-ms falls to retry-after",
         {{"retry-after-ms", "soon"}, {"retry-after", "3"}},
         0,
         1.0,
         3000},
        {"retry-after seconds", {{"retry-after", "2"}}, 1, 0.8, 2000},
        {"retry-after at the 60 s limit", {{"retry-after", "60"}}, 0, 1.0, 60000},
        {"retry-after over 60 s: backoff", {{"retry-after", "61"}}, 0, 1.0, 500},
        {"retry-after 0: backoff", {{"retry-after", "0"}}, 1, 1.0, 1000},
        {"retry-after-ms out of range: backoff, not retry-after",
         {{"retry-after-ms", "90000"}, {"retry-after", "1"}},
         0,
         1.0,
         500},
        {"retry-after HTTP date", {{"retry-after", "Tue, 14 Nov 2023 22:13:30 GMT"}}, 0, 1.0, 10000},
        {"retry-after date in the past: backoff",
         {{"retry-after", "Tue, 14 Nov 2023 22:13:00 GMT"}},
         0,
         1.0,
         500},
        {"retry-after garbage: backoff", {{"retry-after", "later"}}, 0, 1.0, 500},
        {"retry-after date centuries ahead: backoff",
         {{"retry-after", "Wed, 01 Jan 3000 00:00:00 GMT"}},
         0,
         1.0,
         500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retry_delay(c.headers, c.retries_done, c.jitter, now).count(), c.expected_ms) << c.label;
    }
}

TEST(RetryPolicy, JitterStaysInRange) {
    for (int i = 0; i < 1000; ++i) {
        const double jitter = random_jitter();
        // ASSERT ends the test at the first bad draw instead of reporting up to a thousand.
        ASSERT_GE(jitter, 0.75);
        ASSERT_LE(jitter, 1.0);
    }
}

}  // namespace
}  // namespace corvane
