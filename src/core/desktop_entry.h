// Desktop entries (the freedesktop.org Desktop Entry format): the autostart entry that starts Corvane when
// the user logs in.
#pragma once

#include <string>

namespace corvane {

// `argument` as one argument of an Exec key: in double quotes, with `"`, `` ` ``, `$` and `\` escaped by a
// backslash and `%` doubled, then escaped as every string value is (so a backslash is written as four).
std::string desktop_exec_argument(const std::string& argument);
// `value` as a string value: `\`, line breaks, tabs and carriage returns escaped.
std::string desktop_string_value(const std::string& value);
// The autostart entry that starts `program` at login, as the installed desktop entry describes Corvane.
std::string autostart_entry(const std::string& program);

}  // namespace corvane
