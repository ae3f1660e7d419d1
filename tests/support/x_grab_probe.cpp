/*
 * Asks for the chord as a separate X client, once per lock-key state, then releases it; any error
 * from the server counts as "cannot grab".
 */
#include "support/x_grab_probe.h"

#include <X11/Xlib.h>

#include <memory>
#include <stdexcept>

#include "core/key_names.h"
#include "platform/x11/error_trap.h"

namespace corvane::test {

bool another_client_can_grab(const std::string& chord) {
    const KeyChord parsed = parse_key_chord(chord);
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display) throw std::runtime_error("cannot open the X display to probe the chord " + chord);
    const Window root = DefaultRootWindow(display.get());
    const int keycode = XKeysymToKeycode(display.get(), parsed.key);
    if (keycode == 0) throw std::runtime_error("the test display has no key for " + chord);
    // A key grab matches the modifier state exactly, so with Caps Lock on only the LockMask
    // variants would fire.
    const unsigned int locks[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};
    int error = 0;
    {
        XErrorTrap trap(display.get());
        for (unsigned int lock : locks) {
            XGrabKey(display.get(), keycode, parsed.modifiers | lock, root, False, GrabModeAsync,
                     GrabModeAsync);
        }
        // Xlib queues requests and their errors arrive later, so the sync must come while the trap
        // is still in place.
        error = trap.sync();
    }
    for (unsigned int lock : locks) {
        XErrorTrap trap(display.get());
        XUngrabKey(display.get(), keycode, parsed.modifiers | lock, root);
        trap.sync();
    }
    return error == 0;
}

}  // namespace corvane::test
