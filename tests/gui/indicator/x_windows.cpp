/*
 * Answers questions about X windows with plain Xlib calls. Each query opens its own connection to
 * the default display and closes it on return through DisplayPtr, so no state is shared between
 * calls. Failure to open the display comes back as nullopt.
 */
#include "x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace corvane::test {
namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

}  // namespace

std::optional<unsigned long> focused_x_window() {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    Window focus = 0;
    int revert_to = 0;
    // With no window focused, X reports None (0) or PointerRoot (1) here, and that value is
    // returned as it is.
    XGetInputFocus(display.get(), &focus, &revert_to);
    return focus;
}

std::optional<bool> reparented_from_root(unsigned long id) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display.get(), id, &root, &parent, &children, &count) == 0) return std::nullopt;
    if (children) XFree(children);
    return parent != root;
}

std::optional<std::string> x_window_class(unsigned long id) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    for (Window window = id; window != 0;) {
        XClassHint hint{};
        if (XGetClassHint(display.get(), window, &hint) != 0) {
            // The strings belong to Xlib, so the class is copied before both are freed.
            std::string name = hint.res_class ? hint.res_class : "";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return name;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display.get(), window, &root, &parent, &children, &count) == 0) break;
        if (children) XFree(children);
        // The climb ends below the root, whose own class would say nothing about `id`.
        if (parent == root) break;
        window = parent;
    }
    return std::nullopt;
}

}  // namespace corvane::test
