// Small helpers for turning JSON values and nlohmann errors into texts fit for a message box.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

// "an array", "a number", "null", ... for messages about a value of the wrong kind.
std::string json_kind(const nlohmann::ordered_json& value);

// The library's error text without its "[json.exception.parse_error.101] " prefix.
std::string json_error_text(const nlohmann::json::exception& e);

}  // namespace corvane
