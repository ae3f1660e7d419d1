/*
 * Cuts a one-line setting into class and value pairs, in the order written. Malformed entries stay
 * in the result with only their text, so the caller can report them.
 */
#include "core/class_entries.h"

#include <algorithm>
#include <cctype>

namespace corvane {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string lower_class(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

std::vector<ClassEntry> class_entries(const std::string& setting, const char* separators) {
    std::vector<ClassEntry> entries;
    std::string::size_type start = 0;
    // With "a=1;" the last pass starts at the very end, finds an empty entry and skips it; `start`
    // is then one past the end, which stops the loop.
    while (start <= setting.size()) {
        const auto end = setting.find_first_of(separators, start);
        ClassEntry entry;
        entry.text =
            trimmed(setting.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? setting.size() + 1 : end + 1;
        if (entry.text.empty()) continue;
        // "Foo = a=b" gives the class "foo" and the value "a=b".
        const auto equals = entry.text.find('=');
        if (equals != std::string::npos) {
            entry.app_class = lower_class(trimmed(entry.text.substr(0, equals)));
            entry.value = trimmed(entry.text.substr(equals + 1));
        }
        // Half an entry counts as none, so callers need to test only app_class.
        if (entry.app_class.empty() || entry.value.empty()) {
            entry.app_class.clear();
            entry.value.clear();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace corvane
