// Which prompt copy-edits a text, by the application it goes to (APP_PROMPTS): "class=prompt name" entries
// separated by ";", a class as TERMINAL_CLASSES names it. The prompt "Transcript only" means no copy-edit
// for that application, even in mode "edit".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

inline constexpr const char* kTranscriptOnlyPrompt = "Transcript only";

// Lower-case application classes to prompt names.
using AppPrompts = std::map<std::string, std::string>;

// The rules of the setting. An entry that is not "class=prompt name" goes into `rejected` as a line saying
// why and is left out; of two rules for one class, the later holds.
AppPrompts app_prompts_from(const std::string& setting, std::vector<std::string>& rejected);

// The setting's text for `rules`. A prompt name holding ";" cannot be written, and is left out.
std::string app_prompts_setting(const AppPrompts& rules);

// The prompt of the first of `names` (the focused window's classes) a rule names; nothing when none does.
std::optional<std::string> prompt_for_application(const std::vector<std::string>& names,
                                                  const AppPrompts& rules);

}  // namespace corvane
