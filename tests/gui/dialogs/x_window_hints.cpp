/*
 * Asks the X server, over a connection opened for the one question and closed on return, whether a
 * window is marked as transient for another.
 */
#include "x_window_hints.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::test {

std::optional<bool> has_transient_for_hint(unsigned long long id) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return std::nullopt;
    ::Window for_window = 0;
    return XGetTransientForHint(display.get(), static_cast<::Window>(id), &for_window) != 0;
}

}  // namespace corvane::test
