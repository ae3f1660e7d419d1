/*
 * Converts between the one-line setting and the map from class to prompt, and looks prompts up in
 * that map. Parsing stores the classes in lower case, so a lookup lower-cases the window's names
 * before comparing them.
 */
#include "core/app_prompts.h"

#include "core/class_entries.h"

namespace corvane {

AppPrompts app_prompts_from(const std::string& setting, std::vector<std::string>& rejected) {
    AppPrompts rules;
    for (const ClassEntry& entry : class_entries(setting, ";")) {
        // class_entries empties the class whenever either side of "=" is missing, so "foo=" is
        // rejected here as well as "foo".
        if (entry.app_class.empty()) {
            rejected.push_back("\"" + entry.text + "\" is not class=prompt name");
            continue;
        }
        rules[entry.app_class] = entry.value;
    }
    return rules;
}

std::string app_prompts_setting(const AppPrompts& rules) {
    std::string setting;
    for (const auto& [app_class, prompt] : rules) {
        if (prompt.find(';') != std::string::npos) continue;
        if (!setting.empty()) setting += ';';
        setting += app_class + '=' + prompt;
    }
    return setting;
}

std::optional<std::string> prompt_for_application(const std::vector<std::string>& names,
                                                  const AppPrompts& rules) {
    for (const std::string& name : names) {
        const auto found = rules.find(lower_class(name));
        if (found != rules.end()) return found->second;
    }
    return std::nullopt;
}

}  // namespace corvane
