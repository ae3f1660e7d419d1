#include "x_windows.h"

#include <X11/Xlib.h>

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

}  // namespace corvane::test
