// The prompt store's file format (config/prompts.json): one JSON object, prompt name -> prompt text, in the
// user's order.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// Custom prompts in store order. Indexing with a new name appends it; erase keeps the others in place.
// Looking a name up takes constant time, so a store of any size loads in time linear in its size.
class PromptMap {
  public:
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    PromptMap() = default;
    PromptMap(std::initializer_list<value_type> prompts);

    std::string& operator[](const std::string& name);
    std::string& operator[](std::string&& name);
    // Throws std::out_of_range when there is no such prompt.
    const std::string& at(const std::string& name) const;
    const_iterator find(const std::string& name) const;
    std::size_t erase(const std::string& name);
    void clear();

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    friend bool operator==(const PromptMap& a, const PromptMap& b) { return a.entries_ == b.entries_; }
    friend bool operator!=(const PromptMap& a, const PromptMap& b) { return !(a == b); }

  private:
    std::vector<value_type> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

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

// Reads and parses the file at `path` as parse_prompt_store does, streaming it, so that the peak memory
// stays near twice the largest prompt. Throws std::runtime_error "{path}: {cause}" when the file cannot be
// read, PromptStoreError when it is not a prompt store.
PromptMap read_prompt_store(const std::string& path);

}  // namespace corvane
