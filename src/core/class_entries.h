// Settings that give applications something of their own, as "class=value" entries in one line
// (TERMINAL_CLASSES, APP_PROMPTS). A class is an X11 WM_CLASS (instance or class) or a Wayland app id,
// matched without regard to case.
#pragma once

#include <string>
#include <vector>

namespace corvane {

struct ClassEntry {
    // The entry as written, trimmed, for saying what is wrong with it.
    std::string text;
    // Lower case; empty, as the value is, when the entry is not "class=value".
    std::string app_class;
    std::string value;
};

// The non-empty entries of `setting` separated by any of `separators`, white space around each part
// ignored; the value is everything after the first "=".
std::vector<ClassEntry> class_entries(const std::string& setting, const char* separators);

// `name` in lower case (ASCII), as classes are compared.
std::string lower_class(std::string name);

}  // namespace corvane
