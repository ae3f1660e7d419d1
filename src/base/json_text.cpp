/*
 * Names the kind of a JSON value, trims library error texts and parses service answers without
 * throwing for malformed text.
 */
#include "base/json_text.h"

namespace corvane {

std::string json_kind(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null:
            return "null";
        case nlohmann::ordered_json::value_t::object:
            return "an object";
        case nlohmann::ordered_json::value_t::array:
            return "an array";
        case nlohmann::ordered_json::value_t::string:
            return "a text";
        case nlohmann::ordered_json::value_t::boolean:
            return "a boolean";
        case nlohmann::ordered_json::value_t::binary:
            return "binary data";
        case nlohmann::ordered_json::value_t::discarded:
            return "nothing";
        // Signed, unsigned and floating-point values all end up here.
        default:
            return "a number";
    }
}

std::string json_error_text(const nlohmann::json::exception& e) {
    std::string text = e.what();
    // "[json.exception.parse_error.101] parse error" becomes "parse error"; a text without a
    // leading bracket or without "] " stays whole.
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

nlohmann::json parse_answer(std::string_view text) {
    bool too_deep = false;
    const nlohmann::json::parser_callback_t keep = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                               nlohmann::json&) {
        // Once set, the flag stays set, so everything after the first value nested past the limit
        // is refused too.
        if (depth > kMaxAnswerDepth) too_deep = true;
        return !too_deep;
    };
    nlohmann::json document = nlohmann::json::parse(text, keep, /*allow_exceptions=*/false);
    // The parser merely leaves out what the callback refuses, so without the flag a too deep
    // answer could pass as a valid but incomplete document.
    return too_deep ? nlohmann::json(nlohmann::json::value_t::discarded) : document;
}

}  // namespace corvane
