// What the X server says about windows, kept apart from Qt code because Xlib's macros clash with it.
#pragma once

#include <optional>
#include <string>

namespace corvane::test {

// The window that has the keyboard focus on the display; nullopt when no display can be opened.
std::optional<unsigned long> focused_x_window();

// Whether the X window `id` has been reparented away from the root, as a tray host does with the icons it
// embeds; nullopt when no display can be opened or the window is unknown.
std::optional<bool> reparented_from_root(unsigned long id);

// The class half of WM_CLASS of the X window `id`, or of the nearest of its parents that has one; nullopt
// when none has.
std::optional<std::string> x_window_class(unsigned long id);

}  // namespace corvane::test
