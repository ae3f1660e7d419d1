/*
 * Turns environment variables into a Session, then combines it with what the portals offer into
 * lists of triggers and paste routes. The result of detect_session() feeds both
 * choose_mechanisms() and session_name(), and nothing is remembered between calls. Both lists end
 * with an entry that needs neither a display nor a portal, so neither is ever empty.
 */
#include "platform/session.h"

#include <cstdlib>
#include <sstream>

namespace corvane {

namespace {

// Changes ASCII letters only, so the comparisons do not depend on the process locale.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A variable that is exported but empty counts as unset.
bool set(const char* value) {
    return value && *value;
}

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME", "KDE").
Desktop desktop_of(const char* current_desktop) {
    if (!set(current_desktop)) return Desktop::Other;
    std::istringstream names(lower(current_desktop));
    std::string name;
    // The first name known here wins and whole entries are compared: "ubuntu:GNOME" skips "ubuntu"
    // and gives Gnome, while "gnome-classic" on its own gives Other.
    while (std::getline(names, name, ':')) {
        if (name == "gnome") return Desktop::Gnome;
        if (name == "kde") return Desktop::Kde;
        if (name == "sway") return Desktop::Sway;
        if (name == "hyprland") return Desktop::Hyprland;
    }
    return Desktop::Other;
}

}  // namespace

Session detect_session(const std::function<const char*(const char*)>& getenv) {
    // The parameter hides the library function of the same name, so the fallback for an empty one
    // is written with its namespace.
    const auto get = [&getenv](const char* name) { return getenv ? getenv(name) : std::getenv(name); };
    const char* type = get("XDG_SESSION_TYPE");
    const std::string declared = set(type) ? lower(type) : std::string();
    const bool wayland_socket = set(get("WAYLAND_DISPLAY"));
    const bool x_display = set(get("DISPLAY"));

    Session session;
    session.desktop = desktop_of(get("XDG_CURRENT_DESKTOP"));
    // A declared type outranks the sockets: "x11" with both variables set is X11, and "wayland"
    // needs no WAYLAND_DISPLAY. With another value such as "tty", or none, the Wayland socket
    // decides.
    if (declared == "wayland" || (declared != "x11" && wayland_socket)) {
        session.type = SessionType::Wayland;
        session.xwayland = x_display;
    } else if (x_display) {
        // X11 needs a display to talk to: a session declared "x11" without DISPLAY stays None.
        session.type = SessionType::X11;
    }
    return session;
}

// The order of the pushes is the order in which paste routes are tried. Sway with both portals
// gets VirtualKeyboard, RemoteDesktopPortal, ClipboardOnly; GNOME without portals is left with
// CommandLine and ClipboardOnly. On X11 the two portal flags have no effect.
Mechanisms choose_mechanisms(const Session& session, bool shortcuts_portal, bool remote_desktop_portal) {
    Mechanisms chosen;
    switch (session.type) {
        case SessionType::X11:
            chosen.triggers.push_back(Trigger::X11Grabs);
            chosen.paste.push_back(PasteRoute::X11Keys);
            break;
        case SessionType::Wayland:
            // Grabs on Xwayland fire only while an X11 window has the focus, so they are not offered.
            if (shortcuts_portal) chosen.triggers.push_back(Trigger::ShortcutsPortal);
            // GNOME and KWin have no virtual-keyboard protocol; the wlroots compositors have it.
            if (session.desktop != Desktop::Gnome && session.desktop != Desktop::Kde) {
                // Desktop::Other lands here as well, so an unrecognised Wayland desktop is offered
                // the virtual keyboard before the portal.
                chosen.paste.push_back(PasteRoute::VirtualKeyboard);
            }
            if (remote_desktop_portal) chosen.paste.push_back(PasteRoute::RemoteDesktopPortal);
            break;
        case SessionType::None:
            break;
    }
    // Appended for every session type, None included; ClipboardOnly must stay the last push, since
    // it ends the search for a route.
    chosen.triggers.push_back(Trigger::CommandLine);
    chosen.paste.push_back(PasteRoute::ClipboardOnly);
    return chosen;
}

std::string session_name(const Session& session) {
    std::string name;
    switch (session.type) {
        case SessionType::X11:
            name = "X11";
            break;
        case SessionType::Wayland:
            name = "Wayland";
            break;
        case SessionType::None:
            // Returns before the desktop is looked at, so a leftover XDG_CURRENT_DESKTOP does not
            // show up in the name.
            return "no graphical session";
    }
    switch (session.desktop) {
        case Desktop::Gnome:
            return name + " (GNOME)";
        case Desktop::Kde:
            return name + " (KDE Plasma)";
        case Desktop::Sway:
            return name + " (sway)";
        case Desktop::Hyprland:
            return name + " (Hyprland)";
        case Desktop::Other:
            // An unrecognised desktop adds nothing: the name is plain "Wayland" or "X11".
            break;
    }
    return name;
}

std::string trigger_name(Trigger trigger) {
    switch (trigger) {
        case Trigger::X11Grabs:
            return "X11 key grabs";
        case Trigger::ShortcutsPortal:
            return "desktop shortcuts portal";
        case Trigger::CommandLine:
            return "command line (corvane --toggle-edit ...)";
    }
    // Reached only by a value outside the enumeration. Without a default case, the compiler can
    // warn when a new enumerator is not handled; the same holds for paste_route_name().
    return {};
}

std::string paste_route_name(PasteRoute route) {
    switch (route) {
        case PasteRoute::X11Keys:
            return "Ctrl+V through XTest";
        case PasteRoute::VirtualKeyboard:
            return "Ctrl+V through a virtual keyboard (wtype)";
        case PasteRoute::RemoteDesktopPortal:
            return "Ctrl+V through the RemoteDesktop portal";
        case PasteRoute::ClipboardOnly:
            return "none: the text stays on the clipboard";
    }
    return {};
}

}  // namespace corvane
