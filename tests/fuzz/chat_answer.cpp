// A chat answer of any status and body gives the edited text or a failure the user can read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/openai_wire.h"
#include "tests/fuzz/answer_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const long status = input.ConsumeIntegralInRange<long>(100, 599);
    const std::string body = input.ConsumeRemainingBytesAsString();
    try {
        corvane::parse_chat_response(status, body);
    } catch (const corvane::ApiError& e) {
        corvane::fuzz::check_failure_text(e.what());
    }
    return 0;
}
