// When a failed OpenAI request is worth another attempt, and how long to wait before it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace corvane {

// Response headers by lower-case name.
using HttpHeaders = std::map<std::string, std::string>;

// Takes one header line as received ("Name: value\r\n") into `headers`: the name in lower case, the value
// without surrounding blanks; a later line of the same name wins. A status line ("HTTP/...") starts a new
// header block (after "100 Continue", say), so only the last block counts. Other lines are ignored.
void add_header_line(HttpHeaders& headers, const std::string& line);

struct AttemptOutcome {
    enum class Kind { response, connection_error, timeout };
    Kind kind = Kind::response;
    long status = 0;  // HTTP status when kind is response
    HttpHeaders headers;
    std::string body;
};

// Connection failures, time-outs, 408, 409, 429 and 5xx are retried; an "x-should-retry: true|false" header
// overrides the status. A 429 for an exhausted quota is never retried: waiting seconds does not refill it.
bool should_retry(const AttemptOutcome& outcome);

// The wait the service asks for: "retry-after-ms", else "retry-after" in seconds or as an HTTP date, taken
// only when it lies in (0 s, 60 s].
std::optional<std::chrono::milliseconds> requested_retry_delay(const HttpHeaders& headers,
                                                               std::chrono::system_clock::time_point now);

// The wait before retry number `retries_done` + 1: the requested delay, else min(0.5 s * 2^retries_done, 8 s)
// scaled by `jitter` (a factor in [0.75, 1], see random_jitter()).
std::chrono::milliseconds retry_delay(const HttpHeaders& headers, int retries_done, double jitter,
                                      std::chrono::system_clock::time_point now);

// A uniformly drawn factor in [0.75, 1]; spreads the retries of clients that failed together.
double random_jitter();

}  // namespace corvane
