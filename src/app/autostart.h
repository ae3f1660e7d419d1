// "Start at Login": an XDG autostart entry of Corvane's own, which the desktop starts when the user logs in.
#pragma once

#include <string>

namespace corvane {

// $XDG_CONFIG_HOME/autostart/corvane.desktop; under ~/.config where XDG_CONFIG_HOME is unset, empty or
// relative.
std::string autostart_file();
// Whether the entry is there, whoever wrote it.
bool starts_at_login();
// Writes the entry starting `program`, or removes it. Throws std::runtime_error naming the file and the
// cause; a missing entry is no failure to remove.
void set_start_at_login(bool on, const std::string& program);

}  // namespace corvane
