// Small helpers for turning JSON values and nlohmann errors into texts fit for a message box.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// "an array", "a number", "null", ... for messages about a value of the wrong kind.
std::string json_kind(const nlohmann::ordered_json& value);

// The library's error text without its "[json.exception.parse_error.101] " prefix.
std::string json_error_text(const nlohmann::json::exception& e);

// Service answers nest a few levels. Dumping or comparing a value recurses once per level, so an answer
// nested deeper than this is refused while it is parsed (which itself does not recurse), before anything
// walks it.
inline constexpr int kMaxAnswerDepth = 128;

// A service's answer as JSON; one that is not JSON, or nested too deeply, gives a discarded value.
nlohmann::json parse_answer(std::string_view text);

}  // namespace corvane
