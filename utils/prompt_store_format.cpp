/*
 * Turns the prompt map into JSON text and back, keeping the order of the prompts and reporting
 * unreadable input as PromptStoreError.
 */
#include "utils/prompt_store_format.h"

#include "utils/json_text.h"
#include "utils/utf8.h"

namespace corvane {

std::string dump_prompt_store(const PromptMap& prompts) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // dump() throws on ill-formed UTF-8 by default, so names and texts are both repaired first.
    for (const auto& [name, text] : prompts)
        object[to_valid_utf8(name)] = to_valid_utf8(text);
    return object.dump(4, ' ', /*ensure_ascii=*/true);
}

PromptMap parse_prompt_store(const std::string& bytes) {
    nlohmann::ordered_json document;
    try {
        // Empty input is not valid JSON and ends in the catch as well.
        document = nlohmann::ordered_json::parse(bytes);
    } catch (const nlohmann::json::exception& e) {
        throw PromptStoreError(json_error_text(e));
    }
    if (!document.is_object()) {
        throw PromptStoreError(std::string("the prompt store must be a JSON object of prompt texts, not ") +
                               json_kind(document));
    }
    PromptMap prompts;
    for (const auto& [name, text] : document.items()) {
        if (!text.is_string()) {
            // One wrong value rejects the whole store, so the caller never gets part of the
            // prompts.
            throw PromptStoreError("the prompt '" + name + "' is " + json_kind(text) + ", not a text");
        }
        prompts[name] = text.get<std::string>();
    }
    return prompts;
}

}  // namespace corvane
