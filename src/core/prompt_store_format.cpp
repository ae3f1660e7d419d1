#include "core/prompt_store_format.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"

namespace corvane {
namespace {

// Builds the map straight from the parser's events, so no document tree is ever held beside it, and each
// text is moved out of the parser rather than copied.
class StoreReader : public nlohmann::json_sax<nlohmann::ordered_json> {
  public:
    PromptMap prompts;

    // The first thing that makes the store unusable, reported only once the whole input is known to be
    // JSON, so that a syntax error is always named as such.
    std::optional<std::string> problem;
    std::string syntax_error;

    bool null() override { return value(nlohmann::ordered_json()); }
    bool boolean(bool) override { return value(nlohmann::ordered_json(false)); }
    bool number_integer(number_integer_t) override { return value(nlohmann::ordered_json(0)); }
    bool number_unsigned(number_unsigned_t) override { return value(nlohmann::ordered_json(0u)); }
    bool number_float(number_float_t, const string_t&) override { return value(nlohmann::ordered_json(0.5)); }
    bool binary(binary_t&) override { return value(nlohmann::ordered_json::binary({})); }

    bool string(string_t& text) override {
        if (depth_ == 1) {
            prompts[name_] = std::move(text);
            return true;
        }
        return value(nlohmann::ordered_json(""));
    }

    bool start_object(std::size_t) override {
        value(nlohmann::ordered_json::object());
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value(nlohmann::ordered_json::array());
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }

    bool key(string_t& name) override {
        if (depth_ == 1) name_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        syntax_error = json_error_text(e);
        return false;
    }

  private:
    // A value that is not a prompt text: wrong at the top or as a member; anything deeper belongs to a
    // member already found wrong.
    bool value(const nlohmann::ordered_json& kind) {
        if (problem || depth_ > 1) return true;
        if (depth_ == 0) {
            if (!kind.is_object()) {
                problem = std::string("the prompt store must be a JSON object of prompt texts, not ") +
                          json_kind(kind);
            }
        } else {
            problem = "the prompt '" + name_ + "' is " + json_kind(kind) + ", not a text";
        }
        return true;
    }

    std::size_t depth_ = 0;
    std::string name_;
};

template <typename Input>
PromptMap parse_store(Input&& input) {
    StoreReader reader;
    if (!nlohmann::ordered_json::sax_parse(std::forward<Input>(input), &reader)) {
        throw PromptStoreError(reader.syntax_error);
    }
    if (reader.problem) throw PromptStoreError(*reader.problem);
    return std::move(reader.prompts);
}

}  // namespace

PromptMap::PromptMap(std::initializer_list<value_type> prompts) {
    for (const auto& [name, text] : prompts)
        (*this)[name] = text;
}

std::string& PromptMap::operator[](const std::string& name) {
    return (*this)[std::string(name)];
}

std::string& PromptMap::operator[](std::string&& name) {
    const auto found = index_.find(name);
    if (found != index_.end()) return entries_[found->second].second;
    index_.emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::string());
    return entries_.back().second;
}

const std::string& PromptMap::at(const std::string& name) const {
    const auto found = index_.find(name);
    if (found == index_.end()) throw std::out_of_range("no prompt named '" + name + "'");
    return entries_[found->second].second;
}

PromptMap::const_iterator PromptMap::find(const std::string& name) const {
    const auto found = index_.find(name);
    return found == index_.end() ? end() : begin() + static_cast<std::ptrdiff_t>(found->second);
}

std::size_t PromptMap::erase(const std::string& name) {
    const auto found = index_.find(name);
    if (found == index_.end()) return 0;
    const std::size_t position = found->second;
    index_.erase(found);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < entries_.size(); ++i)
        index_[entries_[i].first] = i;
    return 1;
}

void PromptMap::clear() {
    entries_.clear();
    index_.clear();
}

std::string dump_prompt_store(const PromptMap& prompts) {
    // Names repaired to valid UTF-8 may fall together; as with any duplicate name, the first place and
    // the last text win.
    std::vector<std::pair<std::string, const std::string*>> members;
    std::unordered_map<std::string, std::size_t> written;
    for (const auto& [name, text] : prompts) {
        std::string valid = to_valid_utf8(name);
        const auto found = written.find(valid);
        if (found != written.end()) {
            members[found->second].second = &text;
            continue;
        }
        written.emplace(valid, members.size());
        members.emplace_back(std::move(valid), &text);
    }
    if (members.empty()) return "{}";
    auto quoted = [](std::string text) {
        return nlohmann::ordered_json(std::move(text)).dump(-1, ' ', /*ensure_ascii=*/true);
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        out += "    ";
        out += quoted(members[i].first);
        out += ": ";
        out += quoted(to_valid_utf8(*members[i].second));
        out += i + 1 < members.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

PromptMap parse_prompt_store(const std::string& bytes) {
    return parse_store(bytes);
}

PromptMap read_prompt_store(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
    try {
        return parse_store(static_cast<std::istream&>(in));
    } catch (const PromptStoreError&) {
        // A read that failed part way looks like a cut-off store to the parser; name the real cause.
        if (in.bad()) throw std::runtime_error(path + ": " + std::strerror(errno));
        throw;
    }
}

}  // namespace corvane
