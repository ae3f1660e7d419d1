// Which desktop session the program runs in, and which ways of hearing chords and of pasting fit it.
// Pure decisions from the environment, so every combination is testable without that desktop.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvane {

enum class SessionType { X11, Wayland, None };
// The desktops whose own shortcut settings and paste routes differ.
enum class Desktop { Gnome, Kde, Sway, Hyprland, Other };

struct Session {
    SessionType type = SessionType::None;
    // A Wayland session that also offers Xwayland: X11 grabs and XTest reach only its X11 windows.
    bool xwayland = false;
    Desktop desktop = Desktop::Other;
};

// Reads XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY and XDG_CURRENT_DESKTOP through `getenv` (the process
// environment by default). A Wayland socket wins over DISPLAY unless the session says it is X11, since a
// Wayland desktop sets DISPLAY too for its Xwayland.
Session detect_session(const std::function<const char*(const char*)>& getenv = nullptr);

enum class Trigger { X11Grabs, ShortcutsPortal, CommandLine };
enum class PasteRoute { X11Keys, VirtualKeyboard, RemoteDesktopPortal, ClipboardOnly };

struct Mechanisms {
    std::vector<Trigger> triggers;  // all of them listen at once
    std::vector<PasteRoute> paste;  // tried in order; ClipboardOnly is always last
};

// The portals count only where they answer: `shortcuts_portal` and `remote_desktop_portal` say whether
// the session bus offers them. The command line always works.
Mechanisms choose_mechanisms(const Session& session, bool shortcuts_portal, bool remote_desktop_portal);

// Names for the status window: "Wayland (sway)", "desktop shortcuts portal", "RemoteDesktop portal"...
std::string session_name(const Session& session);
std::string trigger_name(Trigger trigger);
std::string paste_route_name(PasteRoute route);

}  // namespace corvane
