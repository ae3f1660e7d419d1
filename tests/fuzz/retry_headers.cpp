// Any header block and error body: the decision to retry is made without failing, and a wait taken from the
// headers lies in (0 s, 60 s], whatever number or date they give and whenever "now" is.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/service/retry_policy.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    using std::chrono::milliseconds;
    FuzzedDataProvider input(data, size);
    AttemptOutcome outcome;
    outcome.status = input.ConsumeIntegralInRange<long>(100, 599);
    // From 1970 to 2200: any clock the program may run under.
    const auto now = std::chrono::system_clock::time_point(
        std::chrono::seconds(input.ConsumeIntegralInRange<std::int64_t>(0, 7'258'118'400)));
    const int retries_done = input.ConsumeIntegralInRange(0, 100);
    const double jitter = 0.75 + 0.25 * input.ConsumeProbability<double>();
    const int lines = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < lines; ++i)
        add_header_line(outcome.headers, input.ConsumeRandomLengthString(size));
    outcome.body = input.ConsumeRemainingBytesAsString();

    for (const auto& [name, value] : outcome.headers) {
        for (const char c : name) {
            fuzz::require(c < 'A' || c > 'Z', "a header name kept upper case: " + name);
        }
    }
    should_retry(outcome);
    if (const auto wait = requested_retry_delay(outcome.headers, now)) {
        fuzz::require(*wait > milliseconds(0) && *wait <= milliseconds(60'000),
                      "a requested wait of " + std::to_string(wait->count()) + " ms");
    }
    const milliseconds wait = retry_delay(outcome.headers, retries_done, jitter, now);
    fuzz::require(wait >= milliseconds(0) && wait <= milliseconds(60'000),
                  "a wait of " + std::to_string(wait.count()) + " ms");
    return 0;
}
