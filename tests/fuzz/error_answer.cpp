// An error answer of any status and body: its text is "Error code: {status}" with at most a short quote of
// what the service said, its error code is read without failing, and the API key never shows in either.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/openai_wire.h"
#include "tests/fuzz/answer_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    FuzzedDataProvider input(data, size);
    const long status = input.ConsumeIntegralInRange<long>(100, 599);
    // API keys are letters, digits, '-' and '_'.
    std::string key = "sk-";
    for (const char c : input.ConsumeRandomLengthString(40)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_') key += c;
    }
    const std::string body = input.ConsumeRemainingBytesAsString();

    const std::string text = status_error_text(status, body);
    fuzz::check_failure_text(text);
    const std::string head = "Error code: " + std::to_string(status);
    fuzz::require(text == head || text.rfind(head + " - ", 0) == 0, "the status is not named: " + text);
    // The quote is cut at 300 bytes (and "...").
    fuzz::require(text.size() <= head.size() + 3 + 300 + 3,
                  "an error text of " + std::to_string(text.size()) + " bytes");

    const std::string code = service_error_code(body);
    fuzz::require(valid_utf8_prefix_length(code) == code.size(), "an error code is not valid UTF-8");

    const std::string redacted = redact_secret(text + " " + body, key);
    fuzz::require(redacted.find(key) == std::string::npos, "the key shows after redaction");
    return 0;
}
