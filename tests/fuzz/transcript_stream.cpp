// A streamed transcription answer, in reads split anywhere, gives valid UTF-8 text or a failure the user can
// read; once done, nothing after changes the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/openai_wire.h"
#include "tests/fuzz/answer_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    corvane::TranscriptStream stream;
    try {
        while (input.remaining_bytes() > 0) {
            const std::size_t read = input.ConsumeIntegralInRange<std::size_t>(1, 64);
            const bool was_done = stream.done();
            const std::string text = stream.text();
            stream.feed(input.ConsumeBytesAsString(read));
            corvane::fuzz::require(!was_done || stream.text() == text, "the text changed after the end");
            corvane::fuzz::require(corvane::valid_utf8_prefix_length(stream.text()) == stream.text().size(),
                                   "the text is not valid UTF-8");
        }
    } catch (const corvane::ApiError& e) {
        corvane::fuzz::check_failure_text(e.what());
    }
    return 0;
}
