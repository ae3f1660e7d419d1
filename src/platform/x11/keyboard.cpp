#include "platform/x11/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <set>
#include <type_traits>
#include <utility>

#include "core/key_names.h"
#include "platform/x11/error_trap.h"

namespace corvane {
namespace {

// How long a chord key's release waits for the press that would make it half of a plain autorepeat pair.
// The server sends both halves at once, so this only has to outlast reading them.
constexpr std::chrono::milliseconds kRepeatPairWait{50};

constexpr unsigned int kModifierBits =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

struct DisplayCloser {
    void operator()(Display* display) const {
        XCloseDisplay(display);
        forget_connection(display);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Every keycode whose keymap row holds `symbol` at any level; XKeysymToKeycode gives only the first, and
// keymaps often put Super_L on two keys.
std::vector<KeyCode> keycodes_for(Display* display, KeySym symbol) {
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    int per_keycode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                      max_keycode - min_keycode + 1, &per_keycode);
    std::vector<KeyCode> codes;
    if (map == nullptr) return codes;
    for (int code = min_keycode; code <= max_keycode; ++code) {
        const KeySym* row = map + (code - min_keycode) * per_keycode;
        if (std::find(row, row + per_keycode, symbol) != row + per_keycode) {
            codes.push_back(static_cast<KeyCode>(code));
        }
    }
    XFree(map);
    return codes;
}

bool is_down(const std::array<char, 32>& keymap, unsigned int keycode) {
    return keycode < 256 && (static_cast<unsigned char>(keymap[keycode / 8]) >> (keycode % 8)) & 1U;
}

// Presses keys through XTEST and releases, in reverse order, whatever is still down when it goes away,
// so no way out of send() leaves a key held.
class FakeKeys {
  public:
    explicit FakeKeys(Display* display) : display_(display) {}
    ~FakeKeys() {
        release_all();
        XFlush(display_);
    }
    FakeKeys(const FakeKeys&) = delete;
    FakeKeys& operator=(const FakeKeys&) = delete;

    void press(KeyCode code) {
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        down_.push_back(code);
    }
    void release_all() {
        while (!down_.empty()) {
            XTestFakeKeyEvent(display_, down_.back(), False, CurrentTime);
            down_.pop_back();
        }
    }

  private:
    Display* display_;
    std::vector<KeyCode> down_;
};

}  // namespace

struct X11Keyboard::Connection {
    explicit Connection(Display* opened) : display(opened), name(DisplayString(opened)) {}

    static void on_lost(Display*, void* self) { static_cast<Connection*>(self)->lost = true; }

    DisplayPtr display;
    std::string name;
    bool lost = false;  // set from inside an Xlib call that found the connection broken
    bool has_xtest = false;
    bool detectable_autorepeat = false;  // the server reports a held key without releases
    // The server's bits for the logical modifiers; Mod4/Mod1/Mod2 on ordinary keymaps.
    unsigned int super_mask = Mod4Mask;
    unsigned int alt_mask = Mod1Mask;
    unsigned int numlock_mask = Mod2Mask;
    // Grabs held, by (keycode, modifiers), with how many hotkeys share each.
    std::map<std::pair<unsigned int, unsigned int>, int> grabs;
    // Grabbed keys seen pressed and not yet released: a press of one of them is an autorepeat.
    std::set<unsigned int> held;
    unsigned int grab_key = 0;                 // the key whose press started the current active grab
    std::map<unsigned int, Time> released_at;  // server time of each key's last release seen
    Atom active_window = 0;                    // _NET_ACTIVE_WINDOW, watched on the root window

    unsigned int server_modifiers(unsigned int logical) const {
        unsigned int mask = logical & (ShiftMask | ControlMask);
        if (logical & key_modifier::alt) mask |= alt_mask;
        if (logical & key_modifier::super) mask |= super_mask;
        return mask;
    }

    // The four variants of a grab: the chord alone, with NumLock, with CapsLock, with both.
    std::vector<unsigned int> lock_variants(unsigned int modifiers) const {
        std::vector<unsigned int> variants{modifiers, modifiers | LockMask};
        if (numlock_mask != 0 && numlock_mask != LockMask) {
            variants.push_back(modifiers | numlock_mask);
            variants.push_back(modifiers | numlock_mask | LockMask);
        }
        return variants;
    }

    void grab(unsigned int keycode, unsigned int modifiers) {
        for (unsigned int variant : lock_variants(modifiers)) {
            XGrabKey(display.get(), static_cast<int>(keycode), variant, DefaultRootWindow(display.get()),
                     False, GrabModeAsync, GrabModeAsync);
        }
    }
    void ungrab(unsigned int keycode, unsigned int modifiers) {
        for (unsigned int variant : lock_variants(modifiers)) {
            XUngrabKey(display.get(), static_cast<int>(keycode), variant, DefaultRootWindow(display.get()));
        }
    }

    void learn_modifiers() {
        XModifierKeymap* modmap = XGetModifierMapping(display.get());
        if (modmap == nullptr) return;
        const auto mask_of = [&](std::initializer_list<KeySym> symbols, unsigned int fallback) {
            for (KeySym symbol : symbols) {
                for (KeyCode code : keycodes_for(display.get(), symbol)) {
                    for (int mod = 0; mod < 8; ++mod) {
                        for (int i = 0; i < modmap->max_keypermod; ++i) {
                            if (modmap->modifiermap[mod * modmap->max_keypermod + i] == code)
                                return 1U << mod;
                        }
                    }
                }
            }
            return fallback;
        };
        super_mask = mask_of({XK_Super_L, XK_Super_R}, Mod4Mask);
        alt_mask = mask_of({XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
        numlock_mask = mask_of({XK_Num_Lock}, 0);
        XFreeModifiermap(modmap);
    }

    bool modifier_held() const {
        std::array<char, 32> keymap{};
        XQueryKeymap(display.get(), keymap.data());
        XModifierKeymap* modmap = XGetModifierMapping(display.get());
        if (modmap == nullptr) return false;
        bool held_now = false;
        for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
            const KeyCode code = modmap->modifiermap[i];
            if (code != 0 && is_down(keymap, code)) held_now = true;
        }
        XFreeModifiermap(modmap);
        return held_now;
    }
};

X11Keyboard::Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

void X11Keyboard::Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

X11Keyboard::X11Keyboard() : X11Keyboard(Options{}) {}

X11Keyboard::X11Keyboard(Options options) : options_(options) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        start_failure_ =
            std::string("the keyboard facility cannot start its event thread: ") + std::strerror(errno);
        return;
    }
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
    // Connect right away, so a failure is known (and reported by the first operation) from the start.
    tasks_.emplace_back([this] {
        try {
            connect();
        } catch (const KeyboardError&) {
            // failure_ holds the reason.
        }
    });
    thread_ = std::thread([this] { run_events(); });
}

X11Keyboard::~X11Keyboard() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

template <typename Task>
auto X11Keyboard::on_event_thread(Task task) -> decltype(task()) {
    using Result = decltype(task());
    if (std::this_thread::get_id() == thread_.get_id()) return task();

    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (!start_failure_.empty()) throw KeyboardError(start_failure_);
        if (stopping_) throw KeyboardError("the keyboard facility is shutting down");
        tasks_.emplace_back([promise, task = std::move(task)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    task();
                    promise->set_value();
                } else {
                    promise->set_value(task());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    wake();
    return result.get();
}

X11Keyboard::Connection& X11Keyboard::connect() {
    if (connection_ && !connection_->lost) return *connection_;
    drop_lost_connection();
    if (stopped_) throw KeyboardError(failure_);

    static std::once_flag threads_once;
    std::call_once(threads_once, [] { XInitThreads(); });

    const std::string display_name = XDisplayName(nullptr);
    if (display_name.empty()) {
        failure_ = "no X display: DISPLAY is not set, so global key chords cannot work";
        throw KeyboardError(failure_, KeyboardError::Cause::NoDisplay);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        failure_ = "cannot open X display " + quoted(display_name) + ": no X server accepts the connection";
        throw KeyboardError(failure_, KeyboardError::Cause::NoDisplay);
    }
    auto connection = std::make_unique<Connection>(display);
    survive_connection_loss(display, &Connection::on_lost, connection.get());

    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    connection->has_xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
    if (options_.detectable_autorepeat) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        connection->detectable_autorepeat = supported == True;
    }
    connection->learn_modifiers();
    // A window manager announces each activation on the root window: the window another program had before
    // Corvane's own took the focus is known even when no chord was pressed in it.
    connection->active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    if (connection->lost) {
        failure_ =
            "the X display " + quoted(display_name) + " closed the connection while it was being set up";
        throw KeyboardError(failure_, KeyboardError::Cause::NoDisplay);
    }

    connection_ = std::move(connection);
    ++connection_id_;
    // Keys held on a lost connection are never seen released.
    owed_releases_.clear();
    pending_releases_.clear();
    failure_.clear();
    return *connection_;
}

X11Keyboard::Connection& X11Keyboard::live_connection() {
    if (!connection_ || connection_->lost) {
        drop_lost_connection();
        throw KeyboardError(failure_, KeyboardError::Cause::NoDisplay);
    }
    return *connection_;
}

// Grabs and chords of a lost connection died with it. The hotkeys stay listed, so removing them
// succeeds, but they never fire again.
void X11Keyboard::drop_lost_connection() {
    if (!connection_ || !connection_->lost) return;
    failure_ = "the connection to the X display " + quoted(connection_->name) + " was lost";
    connection_.reset();
}

void X11Keyboard::throw_if_lost() {
    if (connection_ && connection_->lost) {
        drop_lost_connection();
        throw KeyboardError(failure_, KeyboardError::Cause::NoDisplay);
    }
}

GlobalKeyboard::Handle X11Keyboard::add_hotkey(const std::string& chord, Callback callback) {
    return add_hotkey_with_release(chord, std::move(callback), Callback());
}

GlobalKeyboard::Handle X11Keyboard::add_hotkey_with_release(const std::string& chord, Callback callback,
                                                            Callback on_release) {
    const KeyChord parsed = parse_key_chord(chord);
    if (!callback) throw KeyboardError("the key chord " + quoted(chord) + " was given no callback");
    auto shared_callback = std::make_shared<const Callback>(std::move(callback));
    std::shared_ptr<const Callback> shared_release;
    if (on_release) shared_release = std::make_shared<const Callback>(std::move(on_release));

    return on_event_thread([&]() -> Handle {
        Connection& connection = connect();
        Display* display = connection.display.get();
        const KeyCode keycode = XKeysymToKeycode(display, parsed.key);
        throw_if_lost();
        if (keycode == 0) {
            throw KeyboardError("cannot register the key chord " + quoted(chord) +
                                ": no key of the keyboard map of " + quoted(connection.name) + " produces " +
                                quoted(parsed.key_name));
        }
        const auto grab =
            std::make_pair(static_cast<unsigned int>(keycode), connection.server_modifiers(parsed.modifiers));

        // One grab serves every hotkey on the same chord: a second XGrabKey by the same client would
        // silently replace the first, and removing either would drop both.
        if (connection.grabs.count(grab) == 0) {
            XErrorTrap trap(display);
            connection.grab(grab.first, grab.second);
            const int error = trap.sync();
            if (error != 0) {
                const std::string text = trap.error_text();
                connection.ungrab(grab.first, grab.second);
                trap.sync();
                throw_if_lost();
                if (error == BadAccess) {
                    throw KeyboardError("cannot register the key chord " + quoted(chord) +
                                            ": another program already uses it",
                                        KeyboardError::Cause::ChordTaken);
                }
                throw KeyboardError("cannot register the key chord " + quoted(chord) + ": " + text);
            }
        }
        throw_if_lost();
        ++connection.grabs[grab];

        const Handle handle = next_handle_++;
        hotkeys_.emplace(handle,
                         Hotkey{grab.first, grab.second, shared_callback, shared_release, connection_id_});
        return handle;
    });
}

void X11Keyboard::remove_hotkey(Handle handle) {
    on_event_thread([&] {
        const auto it = hotkeys_.find(handle);
        if (it == hotkeys_.end()) {
            throw KeyboardError("no global key chord is registered under handle " + std::to_string(handle));
        }
        const Hotkey hotkey = it->second;
        hotkeys_.erase(it);
        if (hotkey.release) {
            for (auto& [keycode, owed] : owed_releases_)
                owed.erase(std::remove(owed.begin(), owed.end(), hotkey.release), owed.end());
        }

        if (!connection_ || connection_->lost || hotkey.connection_id != connection_id_) return;
        Connection& connection = *connection_;
        const auto grab = std::make_pair(hotkey.keycode, hotkey.modifiers);
        const auto count = connection.grabs.find(grab);
        if (count == connection.grabs.end() || --count->second > 0) return;
        connection.grabs.erase(count);
        connection.held.erase(hotkey.keycode);
        {
            XErrorTrap trap(connection.display.get());
            connection.ungrab(grab.first, grab.second);
        }
        drop_lost_connection();
    });
}

bool X11Keyboard::is_pressed(const std::string& key) {
    const std::vector<KeySymbol> symbols = key_state_symbols(key);
    return on_event_thread([&] {
        Display* display = live_connection().display.get();
        std::array<char, 32> keymap{};
        XQueryKeymap(display, keymap.data());
        bool pressed = false;
        for (KeySymbol symbol : symbols) {
            for (KeyCode code : keycodes_for(display, symbol))
                pressed = pressed || is_down(keymap, code);
        }
        throw_if_lost();
        return pressed;
    });
}

void X11Keyboard::send(const std::string& chord) {
    const KeyChord parsed = parse_key_chord(chord);

    // Right after a chord of our own the user often still holds Super; pressing Ctrl+V then would arrive
    // as Super+Ctrl+V. Wait until every modifier is up, checking now and then; the event thread stays free
    // in between (unless this is a callback on it).
    const auto deadline = std::chrono::steady_clock::now() + options_.modifier_release_wait;
    while (on_event_thread([&] {
        const bool held = live_connection().modifier_held();
        throw_if_lost();
        return held;
    })) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw KeyboardError("cannot send the key chord " + quoted(chord) +
                                ": a modifier key was still held after " +
                                std::to_string(options_.modifier_release_wait.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    on_event_thread([&] {
        Connection& connection = live_connection();
        Display* display = connection.display.get();
        if (!connection.has_xtest) {
            throw KeyboardError("cannot send the key chord " + quoted(chord) + ": the X display " +
                                quoted(connection.name) + " lacks the XTEST extension");
        }
        std::vector<KeyCode> modifier_codes;
        for (KeySymbol symbol : modifier_press_symbols(parsed.modifiers)) {
            const KeyCode code = XKeysymToKeycode(display, symbol);
            if (code == 0) {
                throw KeyboardError("cannot send the key chord " + quoted(chord) +
                                    ": the keyboard map has no key for one of its modifiers");
            }
            modifier_codes.push_back(code);
        }
        const KeyCode key_code = XKeysymToKeycode(display, parsed.key);
        throw_if_lost();
        if (key_code == 0) {
            throw KeyboardError("cannot send the key chord " + quoted(chord) +
                                ": no key of the keyboard map produces " + quoted(parsed.key_name));
        }

        int error = 0;
        std::string error_text;
        {
            XErrorTrap trap(display);
            {
                FakeKeys keys(display);
                for (KeyCode code : modifier_codes)
                    keys.press(code);
                keys.press(key_code);
                keys.release_all();
            }
            error = trap.sync();
            error_text = trap.error_text();
        }
        throw_if_lost();
        if (error != 0) throw KeyboardError("cannot send the key chord " + quoted(chord) + ": " + error_text);
    });
}

X11Keyboard::FocusedClient X11Keyboard::focused_client() {
    Display* display = live_connection().display.get();
    const Window root = DefaultRootWindow(display);
    std::vector<std::string> names;
    Window named = 0;
    XErrorTrap trap(display);
    Window window = 0;
    // A window manager names the client window itself; the input focus may be a frame or a child.
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (active != 0) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            if (format == 32 && count == 1) window = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
    }
    if (window == 0) {
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        if (window == PointerRoot) {
            // Keys go to the window under the pointer.
            Window pointer_root = 0;
            int root_x = 0;
            int root_y = 0;
            int x = 0;
            int y = 0;
            unsigned int mask = 0;
            window = 0;
            XQueryPointer(display, root, &pointer_root, &window, &root_x, &root_y, &x, &y, &mask);
        }
    }
    // Windows may go away meanwhile; the trap keeps their errors from the process-wide handler.
    while (window != 0 && window != root && names.empty()) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            for (char* name : {hint.res_name, hint.res_class}) {
                if (name != nullptr && *name != '\0') names.emplace_back(name);
            }
            named = window;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        Window parent = 0;
        Window tree_root = 0;
        Window* children = nullptr;
        unsigned int child_count = 0;
        if (XQueryTree(display, window, &tree_root, &parent, &children, &child_count) == 0) break;
        if (children != nullptr) XFree(children);
        window = parent;
    }
    trap.sync();
    throw_if_lost();
    return FocusedClient{names.empty() ? 0 : named, names};
}

namespace {

// The process that made `window`, as its _NET_WM_PID says; 0 when it does not say.
long window_pid(Display* display, Window window) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == 0) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

}  // namespace

X11Keyboard::FocusedClient X11Keyboard::note_focused_client() {
    const FocusedClient focused = focused_client();
    if (focused.window != 0) {
        XErrorTrap trap(live_connection().display.get());
        if (window_pid(live_connection().display.get(), focused.window) != ::getpid())
            earlier_window_ = focused.window;
        trap.sync();
    }
    return focused;
}

std::vector<std::string> X11Keyboard::focused_application() {
    try {
        return on_event_thread([&] { return note_focused_client().names; });
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<bool> X11Keyboard::focus_is_ours() {
    try {
        return on_event_thread([&]() -> std::optional<bool> {
            const FocusedClient focused = focused_client();
            if (focused.window == 0) return std::nullopt;
            XErrorTrap trap(live_connection().display.get());
            const long pid = window_pid(live_connection().display.get(), focused.window);
            trap.sync();
            if (pid == 0) return std::nullopt;
            return pid == ::getpid();
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool X11Keyboard::focus_earlier_window() {
    try {
        return on_event_thread([&] {
            if (earlier_window_ == 0) return false;
            Display* display = live_connection().display.get();
            const Window window = earlier_window_;
            XErrorTrap trap(display);
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                trap.sync();
                return false;
            }
            // A window manager keeps its own idea of the active window: it is asked, as a pager asks.
            const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
            if (active != 0) {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = window;
                event.xclient.message_type = active;
                event.xclient.format = 32;
                event.xclient.data.l[0] = 2;
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(display, DefaultRootWindow(display), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &event);
            }
            XRaiseWindow(display, window);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            const bool focused = trap.sync() == 0;
            throw_if_lost();
            return focused;
        });
    } catch (const std::exception&) {
        return false;
    }
}

void X11Keyboard::read_events(std::vector<std::shared_ptr<const Callback>>& due) {
    Connection& connection = *connection_;
    Display* display = connection.display.get();
    while (!connection.lost && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress) {
            const unsigned int keycode = event.xkey.keycode;
            // Plain autorepeat reports a held key as a release and a press with one time stamp (not always
            // read together); a real second press comes later than the release.
            const auto released = connection.released_at.find(keycode);
            const bool repeat_pair =
                released != connection.released_at.end() && released->second == event.xkey.time;
            if (connection.held.empty()) connection.grab_key = keycode;
            if (repeat_pair) {
                pending_releases_.erase(
                    std::remove_if(pending_releases_.begin(), pending_releases_.end(),
                                   [&](const PendingRelease& pending) { return pending.keycode == keycode; }),
                    pending_releases_.end());
            }
            // Under detectable autorepeat a held key repeats its press without releases.
            if (!connection.held.insert(keycode).second || repeat_pair) continue;
            // A release still waiting for its pair was a real one, and comes before this press.
            release_key(keycode, due);
            const unsigned int modifiers =
                event.xkey.state & kModifierBits & ~(LockMask | connection.numlock_mask);
            std::vector<std::shared_ptr<const Callback>> releases;
            for (const auto& [handle, hotkey] : hotkeys_) {
                if (hotkey.connection_id == connection_id_ && hotkey.keycode == keycode &&
                    hotkey.modifiers == modifiers) {
                    due.push_back(hotkey.callback);
                    if (hotkey.release) releases.push_back(hotkey.release);
                }
            }
            if (!releases.empty()) owed_releases_[keycode] = std::move(releases);
        } else if (event.type == KeyRelease) {
            connection.released_at[event.xkey.keycode] = event.xkey.time;
            if (connection.detectable_autorepeat) {
                release_key(event.xkey.keycode, due);
            } else if (owed_releases_.count(event.xkey.keycode) != 0) {
                pending_releases_.push_back(
                    {event.xkey.keycode, std::chrono::steady_clock::now() + kRepeatPairWait});
            }
            connection.held.erase(event.xkey.keycode);
            // Releasing the key that started the active grab ends it; releases of other keys go to the
            // focused window from then on, so forget them rather than mistake their next press for a repeat.
            if (event.xkey.keycode == connection.grab_key) {
                connection.held.clear();
                connection.grab_key = 0;
            }
        } else if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == PropertyNotify && event.xproperty.atom == connection.active_window) {
            try {
                note_focused_client();
            } catch (const KeyboardError&) {
                // The connection is gone; the loop ends with it.
            }
        }
    }
}

void X11Keyboard::release_key(unsigned int keycode, std::vector<std::shared_ptr<const Callback>>& due) {
    pending_releases_.erase(
        std::remove_if(pending_releases_.begin(), pending_releases_.end(),
                       [&](const PendingRelease& pending) { return pending.keycode == keycode; }),
        pending_releases_.end());
    const auto owed = owed_releases_.find(keycode);
    if (owed == owed_releases_.end()) return;
    due.insert(due.end(), owed->second.begin(), owed->second.end());
    owed_releases_.erase(owed);
}

void X11Keyboard::release_due(std::vector<std::shared_ptr<const Callback>>& due) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<unsigned int> keys;
    for (const PendingRelease& pending : pending_releases_) {
        if (pending.due <= now) keys.push_back(pending.keycode);
    }
    for (unsigned int keycode : keys)
        release_key(keycode, due);
}

void X11Keyboard::close_connection() {
    if (connection_ && !connection_->lost && !connection_->grabs.empty()) {
        // Ungrab explicitly: the server may notice the closed socket only after another client's next
        // request, which should already find the chords free.
        XErrorTrap trap(connection_->display.get());
        for (const auto& [grab, count] : connection_->grabs)
            connection_->ungrab(grab.first, grab.second);
    }
    connection_.reset();
}

void X11Keyboard::run_actions(const std::vector<std::shared_ptr<const Callback>>& due) {
    for (const auto& callback : due) {
        try {
            (*callback)();
        } catch (const std::exception& e) {
            std::cerr << "A global key chord's action failed: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "A global key chord's action failed" << std::endl;
        }
    }
}

int X11Keyboard::poll_timeout_ms() const {
    if (pending_releases_.empty()) return -1;
    auto first = pending_releases_.front().due;
    for (const PendingRelease& pending : pending_releases_)
        first = std::min(first, pending.due);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

void X11Keyboard::run_events() {
    std::vector<std::function<void()>> tasks;
    std::vector<std::shared_ptr<const Callback>> due;
    bool hung_up = false;  // the X socket reported a hang-up
    for (;;) {
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            tasks.swap(tasks_);
            stop = stopping_;
        }
        // Tasks queued before the stop still run; their callers are waiting for an answer.
        for (auto& task : tasks)
            task();
        tasks.clear();
        if (stop) break;

        int x_fd = -1;
        if (connection_ && !connection_->lost) {
            read_events(due);
            release_due(due);
            // A hung-up socket may not make Xlib see the break; a dead connection must not keep waking
            // this loop.
            if (hung_up) connection_->lost = true;
            if (connection_->lost) {
                drop_lost_connection();
            } else {
                x_fd = ConnectionNumber(connection_->display.get());
            }
        }
        hung_up = false;
        run_actions(due);
        // Callbacks may have called into the facility, whose replies can bring events along that now
        // wait in Xlib's queue, where poll cannot see them.
        if (!due.empty()) {
            due.clear();
            continue;
        }

        pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {x_fd, POLLIN, 0}};
        const int ready = ::poll(fds, x_fd >= 0 ? 2 : 1, poll_timeout_ms());
        if (ready < 0 && errno != EINTR) {
            std::cerr << "The keyboard facility's event thread stops: " << std::strerror(errno) << std::endl;
            break;
        }
        if (fds[0].revents != 0) {
            char buffer[64];
            while (::read(wake_read_.get(), buffer, sizeof buffer) > 0) {
            }
        }
        if (x_fd >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hung_up = true;
    }
    close_connection();
    stopped_ = true;
    failure_ = "the keyboard facility has stopped";
    // Callers arriving from now on get an error; tasks already queued get one from their own run.
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stopping_ = true;
        if (start_failure_.empty()) start_failure_ = failure_;
        tasks.swap(tasks_);
    }
    for (auto& task : tasks)
        task();
}

void X11Keyboard::wake() const {
    if (wake_write_.get() < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost when this write fails.
    [[maybe_unused]] const ssize_t written = ::write(wake_write_.get(), &byte, 1);
}

}  // namespace corvane
