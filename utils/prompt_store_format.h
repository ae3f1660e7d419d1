// The prompt store's file format (config/prompts.json): one JSON object, prompt name -> prompt text, in the
// user's order.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

// Custom prompts in store order. Indexing with a new name appends it; erase keeps the others in place.
using PromptMap = nlohmann::ordered_map<std::string, std::string>;

// A store that is unreadable as a prompt map; what() is a sentence for "Error loading prompts: {e}".
class PromptStoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file's bytes: 4-space indent, one `"name": "text"` member per line, every non-ASCII character as a
// lower-case \u escape (surrogate pairs above U+FFFF), "{}" when empty, no newline at the end. Ill-formed
// UTF-8 is written as U+FFFD (escaped) rather than failing the save.
std::string dump_prompt_store(const PromptMap& prompts);

// Parses the file's bytes. Throws PromptStoreError unless they are one JSON object whose values are all
// strings. A name given twice keeps its first position and its last text.
PromptMap parse_prompt_store(const std::string& bytes);

}  // namespace corvane
