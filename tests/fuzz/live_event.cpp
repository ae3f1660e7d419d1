// A live transcription session's message of any content is read as an event or ignored; what it gives to
// show is valid UTF-8, and a failure always says something.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "core/realtime_events.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    const corvane::LiveEvent event = corvane::parse_live_event(message);
    for (const std::string* text : {&event.text, &event.item_id, &event.error}) {
        corvane::fuzz::require(corvane::valid_utf8_prefix_length(*text) == text->size(),
                               "an event's text is not valid UTF-8");
    }
    const bool failure =
        event.kind == corvane::LiveEvent::Kind::failed || event.kind == corvane::LiveEvent::Kind::error;
    corvane::fuzz::require(failure != event.error.empty(),
                           "a failure says nothing, or a non-failure says one");
    return 0;
}
