// A transcription answer of any status, format and body gives the transcript or a failure the user can read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/openai_wire.h"
#include "tests/fuzz/answer_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const char* const formats[] = {"json", "verbose_json", "text", "srt", "vtt"};
    const long status = input.ConsumeIntegralInRange<long>(100, 599);
    const char* format = formats[input.ConsumeIntegralInRange<std::size_t>(0, std::size(formats) - 1)];
    const std::string body = input.ConsumeRemainingBytesAsString();
    try {
        corvane::parse_transcription_response(status, body, format);
    } catch (const corvane::ApiError& e) {
        corvane::fuzz::check_failure_text(e.what());
    }
    return 0;
}
