// Which application has the keyboard focus on a Wayland desktop. The protocol lets no client ask, so it is
// asked of the compositors that answer it over their own sockets: sway (and other i3-compatible ones) and
// Hyprland. GNOME, KDE Plasma and the portals do not tell.
#pragma once

#include <QProcessEnvironment>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::wayland {

// The focused window's names in sway's GET_TREE answer: a native window's app id, an Xwayland window's
// WM_CLASS instance then class. Empty when nothing is focused or the answer is not such a tree.
std::vector<std::string> focused_in_sway_tree(const std::string& json);

// The active window's names in Hyprland's "j/activewindow" answer: its class, then its initial class.
// Empty when there is none or the answer is not such a window.
std::vector<std::string> active_in_hyprland_window(const std::string& json);

enum class FocusTeller { Sway, Hyprland, None };

// Which compositor of `environment` can say which window has the focus: sway by SWAYSOCK, Hyprland by
// HYPRLAND_INSTANCE_SIGNATURE.
FocusTeller focus_teller(const QProcessEnvironment& environment);

// The names of the application with the keyboard focus, asked of the compositor of `environment` within
// `time_limit`. Empty when unknown; never throws.
std::vector<std::string> focused_application(
    const QProcessEnvironment& environment,
    std::chrono::milliseconds time_limit = std::chrono::milliseconds(1000));

}  // namespace corvane::wayland
