// What every failure built from a service answer must be: one of the client's failure texts, as valid UTF-8
// (it is shown in a message box and written to the console).
#pragma once

#include <string>

#include "base/utf8.h"
#include "tests/fuzz/fuzz_support.h"

namespace corvane::fuzz {

inline void check_failure_text(const std::string& text) {
    require(valid_utf8_prefix_length(text) == text.size(), "a failure text is not valid UTF-8");
    for (const char* start :
         {"Error code: ", "Unexpected response from the service (", "The model refused: ",
          "The model returned no text (finish_reason: ", "Error in the service's answer: "}) {
        if (text.rfind(start, 0) == 0) return;
    }
    fail("an unknown failure text: " + text.substr(0, 200));
}

}  // namespace corvane::fuzz
