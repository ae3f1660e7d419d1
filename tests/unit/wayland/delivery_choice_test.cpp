// Which desktop the delivery is made for, the key presses a virtual-keyboard paste makes, and the format
// a Wayland clipboard is put back in.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/desktop_delivery.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/virtual_keyboard_paste.h"

namespace corvane {
namespace {

// Each row is turned into an environment of its own that starts empty, so the session the tests
// run in has no say. XDG_SESSION_TYPE set to x11 wins over a named Wayland display, and without
// such a display the answer is X11 whatever the type says.
TEST(SessionType, WaylandOnlyWhereAWaylandDisplayIsNamedAndTheSessionIsNotX11) {
    const struct {
        const char* session_type;
        const char* wayland_display;
        const char* display;
        SessionType expected;
    } cases[] = {
        {"wayland", "wayland-0", ":0", SessionType::Wayland},  // Xwayland beside it: still a Wayland session
        {"wayland", "wayland-0", nullptr, SessionType::Wayland},
        {nullptr, "wayland-1", nullptr, SessionType::Wayland},  // a compositor started by hand
        {"", "/run/user/1000/wayland-0", nullptr, SessionType::Wayland},
        {"x11", "wayland-0", ":0", SessionType::X11},  // a nested compositor inside an X session
        {"x11", nullptr, ":0", SessionType::X11},
        {"wayland", nullptr, ":0", SessionType::X11},  // nothing Wayland to reach from here
        {"wayland", "", ":0", SessionType::X11},
        {nullptr, nullptr, ":0", SessionType::X11},
        {nullptr, nullptr, nullptr, SessionType::X11},  // no display: X11 reports it
        {"tty", nullptr, nullptr, SessionType::X11},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        // A null entry leaves its variable unset, while an empty string sets it to nothing. The
        // rows tell the two apart because both must count as no Wayland display.
        if (c.session_type) environment.insert(QStringLiteral("XDG_SESSION_TYPE"), c.session_type);
        if (c.wayland_display) environment.insert(QStringLiteral("WAYLAND_DISPLAY"), c.wayland_display);
        if (c.display) environment.insert(QStringLiteral("DISPLAY"), c.display);
        EXPECT_EQ(session_type(environment), c.expected)
            << (c.session_type ? c.session_type : "(unset)") << " "
            << (c.wayland_display ? c.wayland_display : "(unset)") << " "
            << (c.display ? c.display : "(unset)");
    }
}

// Modifiers go down in the order the chord names them and come up in the opposite order.
// Ctrl+Shift+V gives -M ctrl -M shift, then -k v, then -m shift -m ctrl. Case does not matter,
// control is taken as ctrl, and win becomes logo.
TEST(WtypeArguments, PauseFirstThenModifiersAroundTheKeyReleasedInReverse) {
    const struct {
        const char* chord;
        const char* arguments;
    } cases[] = {
        {"ctrl+v", "-s 100 -M ctrl -k v -m ctrl"},
        {"Ctrl+Shift+V", "-s 100 -M ctrl -M shift -k v -m shift -m ctrl"},
        {"control+v", "-s 100 -M ctrl -k v -m ctrl"},
        {"win+alt+j", "-s 100 -M logo -M alt -k j -m alt -m logo"},
        {"v", "-s 100 -k v"},
        {"shift+insert", "-s 100 -M shift -k insert -m shift"},  // xterm's and urxvt's paste
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wayland::wtype_arguments(c.chord).join(QLatin1Char(' ')).toStdString(), c.arguments)
            << c.chord;
    }
}

// The chords are an empty one, one ending in a plus, modifiers without a key, an unknown modifier,
// and one with an empty part in the middle. The throw comes while the list is being built, so
// there are no arguments to run with.
TEST(WtypeArguments, ChordsItCannotPressAreRefusedBeforeAnythingIsSent) {
    for (const char* chord : {"", "ctrl+", "ctrl", "ctrl+shift", "hyper+v", "ctrl++v"}) {
        EXPECT_THROW(wayland::wtype_arguments(chord), std::runtime_error) << chord;
    }
}

// Rank decides before the order of the offer: image/png is chosen though image/jpeg stands before
// it. With neither an image nor plain text on offer, the first entry is taken, as in the
// cut-selection row.
TEST(ClipboardRestore, TheOneFormatPutBackIsAnImageBeforeTextAndUtf8TextBeforeOtherText) {
    const struct {
        QStringList offered;
        const char* chosen;
    } cases[] = {
        {{"text/html", "text/plain", "text/plain;charset=utf-8", "UTF8_STRING"}, "text/plain;charset=utf-8"},
        {{"text/html", "image/jpeg", "image/png"}, "image/png"},
        {{"image/bmp", "text/uri-list"}, "image/bmp"},
        {{"STRING", "UTF8_STRING"}, "UTF8_STRING"},
        {{"TEXT", "text/plain"}, "text/plain"},
        {{"application/x-kde-cutselection", "text/x-moz-url"}, "application/x-kde-cutselection"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wayland::format_to_put_back(c.offered).toStdString(), c.chosen)
            << c.offered.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(VirtualKeyboardPaste, NotAvailableWithoutACompositorToReach) {
    // The rest of the real environment is kept, so WAYLAND_DISPLAY is the one thing changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("/nonexistent/wayland-0"));
    wayland::VirtualKeyboardPaste paste(environment);
    EXPECT_FALSE(paste.available());
    // An unset variable must mean unavailable too, even where a compositor is running.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    EXPECT_FALSE(wayland::VirtualKeyboardPaste(environment).available());
}

}  // namespace
}  // namespace corvane
