// The X11 keyboard facility against a real X server (the test desktop's Xvfb) driven by xdotool.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its templates.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_keyboard.h"
#include "platform/x11/error_trap.h"
#include "platform/x11/keyboard.h"
#include "support/child_process.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::run_command;

// An empty DISPLAY counts as no display, the same as an unset one.
bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// A macro rather than a function because GTEST_SKIP returns from the function it is written in.
// That function has to return void, and a caller further up carries on unless it checks
// IsSkipped() itself. The message is left open at the end, so the use supplies the semicolon.
#define REQUIRE_DISPLAY()                                                                                   \
    if (!have_display())                                                                                    \
    GTEST_SKIP() << "DISPLAY is not set; these tests need an X server (source scripts/test-env.sh and run " \
                    "corvane_test_env_start)"

// Polls until the predicate holds or the timeout has passed. The predicate runs at least once,
// even with a zero timeout, and may run many times, so it must bear repetition. The deadline is
// checked only between calls: a predicate that blocks by itself can make the whole wait longer
// than the timeout.
template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Runs one xdotool process and tells whether it succeeded. The list is taken by value so that the
// program name can be put in front. Several commands can share one call, as in "keydown super+k
// sleep 0.5 keyup k super", which keeps the time a key is held free of process start-up.
bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_command(args);
}

// Closing the connection also makes the server drop the client's key grabs and destroy its
// windows. Tests rely on this when they reset a client to free its chords.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Another X client, as a program that competes for chords would be. The server may be resetting after its
// last client left, when it refuses connections for a moment.
DisplayPtr open_client(const char* name = nullptr) {
    DisplayPtr display;
    wait_until([&] {
        // A failed attempt leaves the pointer null, which is what keeps the wait going; the first
        // connection that opens is the one returned.
        display.reset(XOpenDisplay(name));
        return display != nullptr;
    });
    if (!display) throw std::runtime_error("cannot open a second X connection");
    return display;
}

// Grabs super+key in all four lock variants on `client`; returns the X error code (0 when all succeeded).
int grab_super_key(Display* client, KeySym key, bool all_variants = true) {
    // XGrabKey gets no reply, so a refusal (BadAccess) arrives later as an asynchronous error, and
    // Xlib's default handler would end the process. The trap has to exist before the first grab,
    // and its sync() collects the result after the last.
    XErrorTrap trap(client);
    const int code = XKeysymToKeycode(client, key);
    // A grab matches the exact modifier state, so a chord pressed with Num Lock (Mod2 by
    // convention) or Caps Lock on needs a grab of its own. The plain variant stands first because
    // all_variants = false stops after one.
    const unsigned int variants[] = {Mod4Mask, Mod4Mask | Mod2Mask, Mod4Mask | LockMask,
                                     Mod4Mask | Mod2Mask | LockMask};
    for (unsigned int mods : variants) {
        XGrabKey(client, code, mods, DefaultRootWindow(client), False, GrabModeAsync, GrabModeAsync);
        if (!all_variants) break;
    }
    return trap.sync();
}

// Whether any key at all is down on the server.
bool any_key_down(Display* client) {
    // XQueryKeymap fills 32 bytes with one bit for each of 256 keycodes: keycode 50, for example,
    // is bit 2 of byte 6. A byte that is not zero therefore means at least one key is down.
    std::array<char, 32> keys{};
    XQueryKeymap(client, keys.data());
    for (char byte : keys) {
        if (byte != 0) return true;
    }
    return false;
}

// Sets DISPLAY, or unsets it for nullopt, and puts the earlier state back on destruction,
// including "not set at all". The change is process-wide and is inherited by child processes
// started meanwhile, so it has to be declared before the keyboards and servers that depend on it.
// Copying is off because a second restore would overwrite the environment again.
class ScopedDisplayVariable {
  public:
    explicit ScopedDisplayVariable(const std::optional<std::string>& value) {
        // Copied into a string, since the pointer from getenv may no longer be valid after the
        // setenv or unsetenv below.
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        if (value) {
            ::setenv("DISPLAY", value->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    ~ScopedDisplayVariable() {
        if (old_) {
            ::setenv("DISPLAY", old_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    ScopedDisplayVariable(const ScopedDisplayVariable&) = delete;
    ScopedDisplayVariable& operator=(const ScopedDisplayVariable&) = delete;

  private:
    std::optional<std::string> old_;
};

// A display number with no server behind it.
int free_display_number() {
    // A number counts as free only if neither its socket nor its lock file exists, because a
    // leftover of either can keep a new server from starting. The search covers 150 to 399 and
    // throws when all of them are taken.
    for (int n = 150; n < 400; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (::access(socket.c_str(), F_OK) != 0 && ::access(lock.c_str(), F_OK) != 0) return n;
    }
    throw std::runtime_error("no free X display number");
}

// Starts a server and returns only once it accepts connections, so callers can connect at once.
// The returned object owns the process; resetting it is how a test takes the server away.
std::unique_ptr<ChildProcess> start_xvfb(int number) {
    auto xvfb = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-nolisten", "tcp", "-noreset",
                                 "-screen", "0", "640x480x24"},
        ChildProcess::Pipes{false, false, true});
    const std::string name = ":" + std::to_string(number);
    const bool up = wait_until(
        [&] {
            // The probe closes again as the lambda returns, which leaves the server without
            // clients. The -noreset option keeps the server from resetting at that moment.
            DisplayPtr probe(XOpenDisplay(name.c_str()));
            return probe != nullptr;
        },
        5000ms);
    if (!up) throw std::runtime_error("Xvfb " + name + " did not start");
    return xvfb;
}

// Counts calls of a chord's callback. The callback holds a plain pointer to the counter, so the
// counter must stay alive as long as the chord can fire. The atomic member allows the test to poll
// while another thread counts, and also makes the struct impossible to copy or move away from that
// pointer.
struct Counter {
    std::atomic<int> count{0};
    GlobalKeyboard::Callback callback() {
        return [this] { ++count; };
    }
};

// Gives each test a keyboard facility with the marker chord already registered. Tests send keys
// with xdotool, call settle() and then compare their counters; without settle() an expected count
// of zero could pass merely because the events had not arrived yet.
class X11KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        keyboard = std::make_unique<X11Keyboard>();
        // Events arrive in order, so once this chord's callback has run every earlier press has been seen.
        keyboard->add_hotkey("win+f12", marker.callback());
    }

    // Waits until the facility has handled every key sent so far.
    void settle() {
        // Compared with the count before the key, not with a fixed number, because the marker goes
        // on counting through all settle() calls of a test. A failed ASSERT here leaves only
        // settle(), not the test that called it.
        const int before = marker.count;
        ASSERT_TRUE(xdotool({"key", "super+F12"}));
        ASSERT_TRUE(wait_until([&] { return marker.count > before; })) << "the marker chord never arrived";
    }

    // Declared before the keyboard so that it is destroyed after it; the marker callback points
    // here.
    Counter marker;
    std::unique_ptr<X11Keyboard> keyboard;
};

// Of the seven presses, two are super+j and one each is super+ctrl+j and super+x, hence 2, 1 and
// 1. The others share a key or a modifier with a registered chord and must fire nothing, and
// super+ctrl+j must not count as super+j as well.
TEST_F(X11KeyboardTest, EachChordFiresItsOwnCallbackOncePerPress) {
    Counter edit, transcribe, cancel;
    keyboard->add_hotkey("win+j", edit.callback());
    keyboard->add_hotkey("win+ctrl+j", transcribe.callback());
    keyboard->add_hotkey("win+x", cancel.callback());

    for (const char* keys : {"super+j", "super+ctrl+j", "j", "ctrl+j", "super+x", "super+j", "super+k"}) {
        ASSERT_TRUE(xdotool({"key", keys})) << keys;
    }
    settle();
    EXPECT_EQ(edit.count, 2);
    EXPECT_EQ(transcribe.count, 1);
    EXPECT_EQ(cancel.count, 1);
}

// The counter is not reset between lock sets, so the expected total grows by one for each, from 1
// to 4. Lock keys toggle, so the second press of each restores the state before the next set.
TEST_F(X11KeyboardTest, FiresWhateverTheLockKeys) {
    Counter edit;
    keyboard->add_hotkey("win+j", edit.callback());
    const std::vector<std::vector<std::string>> lock_sets = {
        {}, {"Num_Lock"}, {"Caps_Lock"}, {"Num_Lock", "Caps_Lock"}};
    int expected = 0;
    for (const auto& locks : lock_sets) {
        for (const auto& lock : locks)
            ASSERT_TRUE(xdotool({"key", lock}));  // on
        ASSERT_TRUE(xdotool({"key", "super+j"}));
        for (const auto& lock : locks)
            ASSERT_TRUE(xdotool({"key", lock}));  // off again
        settle();
        EXPECT_EQ(edit.count, ++expected) << "locks on: " << locks.size();
    }
}

// Whether the facility asks for XKB's detectable autorepeat or recognises the plain release+press pairs.
class HeldChordTest : public X11KeyboardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldChordTest, FiresOnceDespiteAutorepeat) {
    // Make the server repeat quickly, and prove on a plain connection that it does repeat a held chord.
    DisplayPtr client = open_client();
    XAutoRepeatOn(client.get());
    // Repeats begin after 100 ms and follow every 20 ms, so holding the chord for 0.5 s gives
    // about (500 - 100) / 20 = 20 of them, far above the 3 required below.
    ASSERT_TRUE(XkbSetAutoRepeatRate(client.get(), XkbUseCoreKbd, 100, 20));
    // Grabs super+k rather than super+j, so that this client does not block the chord which the
    // facility registers later. The grab also delivers the presses here whatever window has the
    // focus.
    ASSERT_EQ(grab_super_key(client.get(), XK_k, false), 0);
    ASSERT_TRUE(xdotool({"keydown", "super+k", "sleep", "0.5", "keyup", "k", "super"}));
    int presses = 0;
    // The round trip brings in the events the server has already sent, and False keeps them in the
    // queue for the loop to count.
    XSync(client.get(), False);
    while (XPending(client.get()) > 0) {
        XEvent event;
        XNextEvent(client.get(), &event);
        if (event.type == KeyPress) ++presses;
    }
    ASSERT_GT(presses, 3) << "the server did not autorepeat, so this test would prove nothing";

    X11Keyboard::Options options;
    options.detectable_autorepeat = GetParam();
    X11Keyboard facility(options);
    Counter edit;
    facility.add_hotkey("win+j", edit.callback());
    // The fixture's own facility is still alive and holds super+F12, so this second one needs a
    // different marker chord and its own settle function. Both count on the same marker.
    facility.add_hotkey("win+f11", marker.callback());
    const auto settle_facility = [&] {
        const int before = marker.count;
        ASSERT_TRUE(xdotool({"key", "super+F11"}));
        ASSERT_TRUE(wait_until([&] { return marker.count > before; }));
    };
    ASSERT_TRUE(xdotool({"keydown", "super+j", "sleep", "0.5", "keyup", "j", "super"}));
    settle_facility();
    EXPECT_EQ(edit.count, 1);
    // A second press after the release is a new press.
    ASSERT_TRUE(xdotool({"key", "super+j"}));
    settle_facility();
    EXPECT_EQ(edit.count, 2);
}

// Presses and lets go in separate xdotool calls, so that the counters can be checked while the
// chord is still held. Plain autorepeat sends release and press pairs for a held key, and none of
// those releases may reach the release callback.
TEST_P(HeldChordTest, ReleasesOnceWhenLetGoDespiteAutorepeat) {
    DisplayPtr client = open_client();
    XAutoRepeatOn(client.get());
    ASSERT_TRUE(XkbSetAutoRepeatRate(client.get(), XkbUseCoreKbd, 100, 20));
    // The repeat rate request has no reply and nothing later on this connection forces it out, so
    // it must be flushed to take effect before the chord is pressed.
    XFlush(client.get());

    X11Keyboard::Options options;
    options.detectable_autorepeat = GetParam();
    X11Keyboard facility(options);
    Counter edit, edit_released, plain_released;
    facility.add_hotkey_with_release("win+j", edit.callback(), edit_released.callback());
    // A chord registered without a release callback is untouched by releases.
    facility.add_hotkey("win+ctrl+j", marker.callback());

    ASSERT_TRUE(xdotool({"keydown", "super+j"}));
    ASSERT_TRUE(wait_until([&] { return edit.count == 1; }));
    // Held well past the repeat delay: a dozen repeats, none of them a release.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(edit_released.count, 0);
    EXPECT_EQ(edit.count, 1);
    ASSERT_TRUE(xdotool({"keyup", "j", "super"}));
    EXPECT_TRUE(wait_until([&] { return edit_released.count == 1; }));

    // A tap is a press and a release; the other chord's press releases nothing of this one.
    ASSERT_TRUE(xdotool({"key", "super+j", "super+ctrl+j"}));
    ASSERT_TRUE(wait_until([&] { return marker.count >= 1 && edit_released.count >= 2; }));
    // The counts are already reached here; the pause gives a surplus press or release time to show
    // up before the exact comparison.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(edit.count, 2);
    EXPECT_EQ(edit_released.count, 2);
}

// The chord is removed while it is held down. The marker chord in settle() comes after the
// release, so a release callback still due would have run before the count is checked.
TEST_F(X11KeyboardTest, RemovedChordIsNotReleased) {
    Counter press, release;
    const GlobalKeyboard::Handle handle =
        keyboard->add_hotkey_with_release("win+j", press.callback(), release.callback());
    ASSERT_TRUE(xdotool({"keydown", "super+j"}));
    ASSERT_TRUE(wait_until([&] { return press.count == 1; }));
    keyboard->remove_hotkey(handle);
    ASSERT_TRUE(xdotool({"keyup", "j", "super"}));
    settle();
    EXPECT_EQ(release.count, 0);
}

INSTANTIATE_TEST_SUITE_P(RepeatModes, HeldChordTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             // Test names end in these words instead of an index; gtest accepts
                             // only letters, digits and underscores here.
                             return param.param ? std::string("DetectableAutorepeat")
                                                : std::string("PlainAutorepeat");
                         });

TEST_F(X11KeyboardTest, RemovedChordIsSilentAndCanBeRegisteredAgain) {
    Counter first, second;
    const auto handle = keyboard->add_hotkey("win+j", first.callback());
    keyboard->remove_hotkey(handle);
    ASSERT_TRUE(xdotool({"key", "super+j"}));
    settle();
    EXPECT_EQ(first.count, 0);

    // A handle is good for one removal: using it again is an error, just like a number that was
    // never handed out.
    EXPECT_THROW(keyboard->remove_hotkey(handle), KeyboardError);
    EXPECT_THROW(keyboard->remove_hotkey(9999), KeyboardError);

    keyboard->add_hotkey("win+j", second.callback());
    ASSERT_TRUE(xdotool({"key", "super+j"}));
    settle();
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 1);
}

// "win" and "command" name the same modifier, so both handles stand for super+j. Removing the
// first must leave the key working for the second: a sees only the first press (1), b sees both
// (2).
TEST_F(X11KeyboardTest, TwoHandlesOnOneChordAreRemovedIndependently) {
    Counter a, b;
    const auto handle_a = keyboard->add_hotkey("win+j", a.callback());
    keyboard->add_hotkey("command+j", b.callback());
    ASSERT_TRUE(xdotool({"key", "super+j"}));
    settle();
    keyboard->remove_hotkey(handle_a);
    ASSERT_TRUE(xdotool({"key", "super+j"}));
    settle();
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(b.count, 2);
}

// The callback queries the keyboard and removes its own chord while it runs. Should either call
// block, the marker chord would never arrive and settle() would fail. Two presses are sent, and
// the second must find the chord gone, so the total stays 1.
TEST_F(X11KeyboardTest, CallbackMayCallBackIntoTheFacility) {
    std::atomic<int> fired{0};
    // Atomic because the callback reads it, possibly on another thread, after this one has
    // assigned it. The keys are sent only once the handle is stored.
    std::atomic<GlobalKeyboard::Handle> handle{0};
    std::atomic<bool> shift_query_ok{false};
    handle = keyboard->add_hotkey("win+j", [&] {
        ++fired;
        keyboard->is_pressed("shift");
        shift_query_ok = true;
        keyboard->remove_hotkey(handle);
    });
    ASSERT_TRUE(xdotool({"key", "super+j", "super+j"}));
    settle();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(shift_query_ok);
}

TEST_F(X11KeyboardTest, ChordHeldByAnotherProgramIsRefusedWithoutLeftoverGrabs) {
    DisplayPtr other = open_client();
    // The other program holds only the plain variant, so the facility's other three grabs succeed and must
    // be undone.
    ASSERT_EQ(grab_super_key(other.get(), XK_j, false), 0);
    try {
        keyboard->add_hotkey("win+j", [] {});
        FAIL() << "registered a chord another client holds";
    } catch (const KeyboardError& e) {
        EXPECT_STREQ(e.what(), "cannot register the key chord \"win+j\": another program already uses it");
    }
    // Closing this client frees its own grab. After that only the facility could still hold a
    // variant of super+j, and a single one left over would make the four grabs of the third client
    // fail.
    other.reset();
    DisplayPtr third = open_client();
    EXPECT_EQ(grab_super_key(third.get(), XK_j), 0) << "the facility left a grab behind";
}

TEST_F(X11KeyboardTest, DestroyedFacilityLeavesTheChordsFree) {
    for (const char* chord : {"win+j", "win+ctrl+j", "win+x"})
        keyboard->add_hotkey(chord, [] {});
    // Destroys the facility without removing any chord first, so releasing the grabs is up to its
    // destructor.
    keyboard.reset();
    DisplayPtr other = open_client();
    EXPECT_EQ(grab_super_key(other.get(), XK_j), 0);
    EXPECT_EQ(grab_super_key(other.get(), XK_x), 0);
}

// "shift" has to cover the left and the right key, without counting as "ctrl", and an unknown
// modifier name throws instead of reading as not pressed.
TEST_F(X11KeyboardTest, IsPressedSeesEitherShiftKey) {
    EXPECT_FALSE(keyboard->is_pressed("shift"));
    for (const char* key : {"Shift_L", "Shift_R"}) {
        ASSERT_TRUE(xdotool({"keydown", key}));
        EXPECT_TRUE(keyboard->is_pressed("shift")) << key;
        EXPECT_FALSE(keyboard->is_pressed("ctrl")) << key;
        ASSERT_TRUE(xdotool({"keyup", key}));
        EXPECT_FALSE(keyboard->is_pressed("shift")) << key;
    }
    EXPECT_THROW(keyboard->is_pressed("hyper"), KeyboardError);
}

// The test stands in for a window manager: it announces each activation in _NET_ACTIVE_WINDOW, as one does.
TEST_F(X11KeyboardTest, TheWindowActiveBeforeCorvanesOwnIsFocusedAgainThoughNoChordWasPressedInIt) {
    DisplayPtr manager = open_client();
    Display* d = manager.get();
    const Window root = DefaultRootWindow(d);
    // The process id tells the windows apart: 1 stands for a foreign program, getpid() for this
    // process itself. Xlib reads 32-bit property data from an array of long, which is why pid is a
    // long. The name serves as both parts of the class hint, so "editor" is reported twice below.
    const auto make_window = [&](long pid, const char* name) {
        const Window window = XCreateSimpleWindow(d, root, 0, 0, 80, 40, 0, 0, 0);
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
        XSetClassHint(d, window, &hint);
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(d, window);
        return window;
    };
    // XSync makes the server process the focus and property changes before xdotool sends a key
    // over another connection. The settle() that follows lets the facility take note of this
    // activation before the next one replaces it.
    const auto activate = [&](Window window) {
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&window), 1);
        XSync(d, False);
        settle();
    };
    const Window editor = make_window(1, "editor");
    const Window mail = make_window(1, "mail");
    const Window ours = make_window(::getpid(), "corvane");
    XSync(d, False);
    // Setting the focus to a window that is not viewable yet is a BadMatch error, so wait for the
    // window that was mapped last.
    ASSERT_TRUE(wait_until([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(d, ours, &attributes) != 0 && attributes.map_state == IsViewable;
    }));
    // A chord was pressed over the editor; the user then went to the mail program, and from it to Corvane.
    activate(editor);
    EXPECT_EQ(keyboard->focused_application(), (std::vector<std::string>{"editor", "editor"}));
    activate(mail);
    activate(ours);

    // The windows were activated in the order editor, mail, ours. The one to return to is
    // therefore mail, the last that does not belong to this process, and not the editor.
    EXPECT_TRUE(keyboard->focus_earlier_window());
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(d, &focused, &revert);
    EXPECT_EQ(focused, mail);
    // A property on the root window outlives the client that set it, so it is removed rather than
    // left naming a destroyed window.
    XDeleteProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    for (const Window window : {editor, mail, ours})
        XDestroyWindow(d, window);
    XSync(d, False);
}

// A focused text field of another client, with the clipboard set by xclip.
class PasteTest : public X11KeyboardTest {
  protected:
    void SetUp() override {
        X11KeyboardTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked before
        // connecting to a display that is not there.
        if (IsSkipped()) return;
        client = open_client();
        // With -quiet xclip stays in the foreground instead of forking, so the process owned here
        // is the one that serves the clipboard.
        clipboard = std::make_unique<ChildProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i"},
            ChildProcess::Pipes{true, false, true});
        clipboard->write_stdin(kText);
        // xclip reads up to the end of its input before it takes the selection; without closing
        // stdin the wait below would time out.
        clipboard->close_stdin();
        const Atom selection = XInternAtom(client.get(), "CLIPBOARD", False);
        ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(client.get(), selection) != 0; }))
            << "xclip never took the clipboard";

        target =
            std::make_unique<ChildProcess>(std::vector<std::string>{CORVANE_PASTE_TARGET, "-platform", "xcb"},
                                           ChildProcess::Pipes{true, true, false});
        ASSERT_EQ(target->read_line(10000ms), "ready") << "the paste target did not get the focus";
    }

    // Asks the target for its content. An empty field answers "text:" and gives "", while a
    // missing answer gives a "(no answer: ...)" text, so a silent target cannot pass for an empty
    // field.
    std::string field_text() {
        target->write_stdin("text\n");
        const std::string line = target->read_line(3000ms);
        return line.rfind("text:", 0) == 0 ? line.substr(5) : "(no answer: " + line + ")";
    }

    // Asks repeatedly, because the target handles the paste keys and fetches the clipboard some
    // time after send() has returned.
    bool field_shows(const std::string& expected) {
        return wait_until([&] { return field_text() == expected; });
    }

    static constexpr const char* kText = "Dictated text, pasted.";
    DisplayPtr client;
    std::unique_ptr<ChildProcess> clipboard;
    std::unique_ptr<ChildProcess> target;
};

TEST_F(PasteTest, SendPastesIntoTheFocusedFieldAndReleasesEveryKey) {
    keyboard->send("ctrl+v");
    EXPECT_TRUE(field_shows(kText)) << field_text();
    EXPECT_FALSE(any_key_down(client.get()));
}

TEST_F(PasteTest, SendWaitsUntilTheUserLetsGoOfTheChord) {
    ASSERT_TRUE(xdotool({"keydown", "super"}));
    // send() blocks until Super is up, so it runs on another thread while this one checks that it
    // is still waiting and then lets go of the key.
    auto sent = std::async(std::launch::async, [&] { keyboard->send("ctrl+v"); });
    EXPECT_EQ(sent.wait_for(300ms), std::future_status::timeout) << "sent while Super was still down";
    ASSERT_TRUE(xdotool({"keyup", "super"}));
    ASSERT_EQ(sent.wait_for(3000ms), std::future_status::ready);
    // get() rethrows an exception that send() raised on the other thread; being ready alone does
    // not mean it succeeded.
    sent.get();
    EXPECT_TRUE(field_shows(kText)) << field_text();
    EXPECT_FALSE(any_key_down(client.get()));
}

TEST_F(PasteTest, SendGivesUpWhenAModifierStaysDown) {
    X11Keyboard impatient(X11Keyboard::Options{std::chrono::milliseconds(200)});
    ASSERT_TRUE(xdotool({"keydown", "Shift_L"}));
    try {
        impatient.send("ctrl+v");
        // ADD_FAILURE lets the test go on, so that Shift is still released below; FAIL would
        // return with the key held down.
        ADD_FAILURE() << "sent while Shift was held";
    } catch (const KeyboardError& e) {
        EXPECT_STREQ(e.what(),
                     "cannot send the key chord \"ctrl+v\": a modifier key was still held after 200 ms");
    }
    // Giving up must leave the keyboard as it was: the Shift that is held stays down, and no Ctrl
    // has been pressed.
    EXPECT_TRUE(impatient.is_pressed("shift"));
    EXPECT_FALSE(impatient.is_pressed("ctrl"));
    ASSERT_TRUE(xdotool({"keyup", "Shift_L"}));
    EXPECT_FALSE(any_key_down(client.get()));
    EXPECT_EQ(field_text(), "");
}

// One way of having no display: nullopt unsets DISPLAY, a string replaces it. The message is the
// exact error text expected from registering, querying and sending.
struct NoDisplayCase {
    const char* name;
    std::optional<std::string> display;
    const char* message;
};

class NoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, ConstructsAndEveryOperationSaysWhy) {
    const NoDisplayCase& c = GetParam();
    // In place before the keyboard is made. Construction must succeed without a server; the error
    // belongs to the operations.
    ScopedDisplayVariable display(c.display);
    std::unique_ptr<GlobalKeyboard> keyboard = make_global_keyboard();
    const auto expect_failure = [&](const std::function<void()>& operation) {
        try {
            operation();
            ADD_FAILURE() << "an operation succeeded without a display";
        } catch (const KeyboardError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    };
    expect_failure([&] { keyboard->add_hotkey("win+j", [] {}); });
    expect_failure([&] { keyboard->is_pressed("shift"); });
    expect_failure([&] { keyboard->send("ctrl+v"); });
    EXPECT_THROW(keyboard->remove_hotkey(1), KeyboardError);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplayTest,
    ::testing::Values(NoDisplayCase{"Unset", std::nullopt,
                                    "no X display: DISPLAY is not set, so global key chords cannot work"},
                      NoDisplayCase{"NoServer", ":4093",
                                    "cannot open X display \":4093\": no X server accepts the connection"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& param) { return std::string(param.param.name); });

// Runs on a server of its own, since it has to stop one in mid-test. DISPLAY is set before the
// server, keyboard and xdotool are started, and the order of declaration destroys the keyboard
// first, then the server, and restores DISPLAY last.
TEST(X11KeyboardLostDisplay, ReportsTheLossAndReconnectsOnTheNextRegistration) {
    if (!run_command({"/bin/sh", "-c", "command -v Xvfb >/dev/null && command -v xdotool >/dev/null"})) {
        GTEST_SKIP() << "Xvfb and xdotool are needed to start and stop an X server of the test's own";
    }
    const int number = free_display_number();
    const std::string name = ":" + std::to_string(number);
    ScopedDisplayVariable display(name);
    auto server = start_xvfb(number);

    X11Keyboard keyboard;
    Counter edit;
    const auto old_handle = keyboard.add_hotkey("win+j", edit.callback());
    ASSERT_TRUE(xdotool({"key", "super+j"}));
    ASSERT_TRUE(wait_until([&] { return edit.count == 1; }));

    server.reset();  // the X server goes away
    const std::string lost = "the connection to the X display \"" + name + "\" was lost";
    std::string message;
    // The loss may not be noticed at once, so the query is repeated until it throws, and that
    // first message is kept for the comparison.
    ASSERT_TRUE(wait_until([&] {
        try {
            keyboard.is_pressed("shift");
            return false;
        } catch (const KeyboardError& e) {
            message = e.what();
            return true;
        }
    }));
    EXPECT_EQ(message, lost);
    EXPECT_THROW(keyboard.send("ctrl+v"), KeyboardError);
    EXPECT_NO_THROW(keyboard.remove_hotkey(old_handle));  // its grab died with the server
    // No server is running yet, so the attempt to register must fail rather than appear to
    // succeed.
    EXPECT_THROW(keyboard.add_hotkey("win+j", edit.callback()), KeyboardError);

    server = start_xvfb(number);  // a server answers again
    // This registration alone brings the connection back; the same keyboard object then answers
    // queries again. The counter still holds the 1 from before the loss, so one more press makes
    // 2.
    keyboard.add_hotkey("win+j", edit.callback());
    EXPECT_NO_THROW(keyboard.is_pressed("shift"));
    ASSERT_TRUE(xdotool({"key", "super+j"}));
    EXPECT_TRUE(wait_until([&] { return edit.count == 2; }));
}

}  // namespace
}  // namespace corvane
