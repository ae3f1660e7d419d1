// Which session the environment describes, and which triggers and paste routes follow from it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/session.h"

namespace corvane {
namespace {

using Env = std::map<std::string, std::string>;
using T = Trigger;
using P = PasteRoute;

// One row pairs an environment and the two portal answers with everything that must follow from
// them. The fields from type to desktop are what detect_session gives; triggers and paste are what
// choose_mechanisms makes of that session and the portals.
struct Case {
    const char* name;
    // Holds just the variables that are set. A name missing here reaches the detection as a null
    // pointer, while a name with "" reaches it as an empty string; the last row checks that both
    // mean the same.
    Env env;
    bool shortcuts_portal;
    bool remote_desktop_portal;
    SessionType type;
    // Expected true just in the rows where the session is Wayland and DISPLAY is set as well. On a
    // plain X11 session it stays false although DISPLAY is there.
    bool xwayland;
    Desktop desktop;
    // Order is part of the expectation for both lists. In each row CommandLine ends the triggers
    // and ClipboardOnly ends the paste routes, so neither list is ever expected to be empty, even
    // with no display at all.
    std::vector<Trigger> triggers;
    std::vector<PasteRoute> paste;
};

// The rows pin which variable wins. A declared "x11" beats a Wayland socket, "tty" with a DISPLAY
// is X11, and with no declared type the Wayland socket beats DISPLAY. The declared type is matched
// whatever its case ("Wayland"), and "ubuntu:GNOME" still counts as GNOME. Without the remote
// desktop portal, sway, Hyprland and Other get VirtualKeyboard, but GNOME is left with
// ClipboardOnly.
const Case kCases[] = {
    {"plain X11",
     {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
     false,
     false,
     SessionType::X11,
     false,
     Desktop::Other,
     {T::X11Grabs, T::CommandLine},
     {P::X11Keys, P::ClipboardOnly}},
    // A portal on an X11 desktop changes nothing: grabs work there.
    {"X11 GNOME with portals",
     {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
     true,
     true,
     SessionType::X11,
     false,
     Desktop::Gnome,
     {T::X11Grabs, T::CommandLine},
     {P::X11Keys, P::ClipboardOnly}},
    {"X11 declared, a stray Wayland socket",
     {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
     true,
     true,
     SessionType::X11,
     false,
     Desktop::Other,
     {T::X11Grabs, T::CommandLine},
     {P::X11Keys, P::ClipboardOnly}},
    {"no session type, only DISPLAY (Xvfb, ssh -X)",
     {{"DISPLAY", ":5"}},
     false,
     false,
     SessionType::X11,
     false,
     Desktop::Other,
     {T::X11Grabs, T::CommandLine},
     {P::X11Keys, P::ClipboardOnly}},
    {"tty session with DISPLAY",
     {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":1"}},
     false,
     false,
     SessionType::X11,
     false,
     Desktop::Other,
     {T::X11Grabs, T::CommandLine},
     {P::X11Keys, P::ClipboardOnly}},
    {"GNOME on Wayland with Xwayland and both portals",
     {{"XDG_SESSION_TYPE", "wayland"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"DISPLAY", ":0"},
      {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
     true,
     true,
     SessionType::Wayland,
     true,
     Desktop::Gnome,
     {T::ShortcutsPortal, T::CommandLine},
     {P::RemoteDesktopPortal, P::ClipboardOnly}},
    {"GNOME on Wayland, an older one without portals",
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
     false,
     false,
     SessionType::Wayland,
     false,
     Desktop::Gnome,
     {T::CommandLine},
     {P::ClipboardOnly}},
    {"KDE Plasma on Wayland",
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
     true,
     true,
     SessionType::Wayland,
     false,
     Desktop::Kde,
     {T::ShortcutsPortal, T::CommandLine},
     {P::RemoteDesktopPortal, P::ClipboardOnly}},
    {"sway without portals",
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
     false,
     false,
     SessionType::Wayland,
     false,
     Desktop::Sway,
     {T::CommandLine},
     {P::VirtualKeyboard, P::ClipboardOnly}},
    {"Hyprland with its shortcuts portal",
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
     true,
     false,
     SessionType::Wayland,
     false,
     Desktop::Hyprland,
     {T::ShortcutsPortal, T::CommandLine},
     {P::VirtualKeyboard, P::ClipboardOnly}},
    // A compositor started by hand sets only its socket, and Xwayland's DISPLAY beside it.
    {"only a Wayland socket and DISPLAY",
     {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}},
     false,
     false,
     SessionType::Wayland,
     true,
     Desktop::Other,
     {T::CommandLine},
     {P::VirtualKeyboard, P::ClipboardOnly}},
    {"Wayland declared, socket not yet known",
     {{"XDG_SESSION_TYPE", "Wayland"}},
     false,
     false,
     SessionType::Wayland,
     false,
     Desktop::Other,
     {T::CommandLine},
     {P::VirtualKeyboard, P::ClipboardOnly}},
    {"no display at all",
     {},
     true,
     true,
     SessionType::None,
     false,
     Desktop::Other,
     {T::CommandLine},
     {P::ClipboardOnly}},
    {"empty values count as unset",
     {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}, {"XDG_SESSION_TYPE", ""}},
     false,
     false,
     SessionType::None,
     false,
     Desktop::Other,
     {T::CommandLine},
     {P::ClipboardOnly}},
};

TEST(Session, EnvironmentDecidesTriggersAndPaste) {
    for (const Case& c : kCases) {
        // All rows run in one test, so the row's name has to be attached to each failure; without
        // it a message would show only the differing values.
        SCOPED_TRACE(c.name);
        // The detection gets its variables through this function instead of the process
        // environment, so the result does not depend on the desktop the tests run on. The returned
        // pointer points into the row's map, which lives as long as kCases.
        const Session session = detect_session([&c](const char* name) -> const char* {
            const auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(session.type, c.type);
        EXPECT_EQ(session.xwayland, c.xwayland);
        EXPECT_EQ(session.desktop, c.desktop);
        // Takes the session just detected rather than one built from the row, so a wrong detection
        // usually shows up here as well; look at the first failure of a row first.
        const Mechanisms chosen = choose_mechanisms(session, c.shortcuts_portal, c.remote_desktop_portal);
        EXPECT_EQ(chosen.triggers, c.triggers);
        EXPECT_EQ(chosen.paste, c.paste);
    }
}

}  // namespace
}  // namespace corvane
