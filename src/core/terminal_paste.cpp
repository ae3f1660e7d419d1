/*
 * Decides which key chord pastes into a window, and which one copies out of it, from the names
 * that window goes by. A table from lower-case names to chords starts with the built-in terminals,
 * takes the user's entries on top, and is then handed to the two look-ups, which keep no state
 * between calls. Chords are compared in one spelling, modifiers first, so an entry typed as
 * "insert+shift" is still recognised as Shift+Insert.
 */
#include "core/terminal_paste.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/class_entries.h"
#include "core/key_names.h"

namespace corvane {
namespace {

// The chord's keys in the order the keyboard facility names them, so "Shift+Insert" and "insert+shift"
// compare equal.
std::string normalised_chord(const std::string& chord) {
    // What the parser throws passes through here: terminal_chords_with() turns it into a rejected
    // line, the look-ups let it out to their callers.
    const KeyChord parsed = parse_key_chord(chord);
    std::string name;
    if (parsed.modifiers & key_modifier::super) name += "win+";
    if (parsed.modifiers & key_modifier::control) name += "ctrl+";
    if (parsed.modifiers & key_modifier::alt) name += "alt+";
    if (parsed.modifiers & key_modifier::shift) name += "shift+";
    return name + lower_class(parsed.key_name);
}

}  // namespace

TerminalChords default_terminal_chords() {
    TerminalChords table;
    // Each its own default paste binding. Classes and instances both, since either may be what a window
    // manager or a user names, and the app ids the native Wayland ones give their windows.
    for (const char* name : {"gnome-terminal",
                             "gnome-terminal-server",
                             "org.gnome.terminal",
                             "kgx",
                             "org.gnome.console",
                             "konsole",
                             "org.kde.konsole",
                             "alacritty",
                             "kitty",
                             "foot",
                             "footclient",
                             "wezterm",
                             "org.wezfurlong.wezterm",
                             "tilix",
                             "com.gexperts.tilix",
                             "terminator",
                             "xfce4-terminal",
                             "ghostty",
                             "com.mitchellh.ghostty",
                             "lxterminal",
                             "mate-terminal",
                             "qterminal",
                             "terminology",
                             "sakura",
                             "guake",
                             "tilda",
                             "roxterm",
                             "io.elementary.terminal",
                             "org.gnome.ptyxis",
                             "app.devsuite.ptyxis",
                             "com.raggesilver.blackbox",
                             "rio",
                             "st",
                             "st-256color"}) {
        // Keys have to be in lower case: paste_chord_for() lowers the window's name before it
        // searches, so a key with a capital would never be found.
        table[name] = "ctrl+shift+v";
    }
    // Shift+Insert pastes the primary selection in both.
    for (const char* name : {"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode"})
        table[name] = "shift+insert";
    return table;
}

TerminalChords terminal_chords_with(const std::string& setting, std::vector<std::string>& rejected) {
    TerminalChords table = default_terminal_chords();
    for (const ClassEntry& entry : class_entries(setting, ";,")) {
        if (entry.app_class.empty()) {
            rejected.push_back("\"" + entry.text + "\" is not class=chord");
            continue;
        }
        try {
            // The right side is evaluated before the table is indexed, so a chord that throws
            // leaves no empty entry and a default for that class stays. Otherwise the entry
            // replaces the default, and of two entries for one class the later wins.
            table[entry.app_class] = normalised_chord(entry.value);
        } catch (const std::exception& e) {
            rejected.push_back("\"" + entry.text + "\": " + e.what());
        }
    }
    return table;
}

PasteChord paste_chord_for(const std::vector<std::string>& names, const TerminalChords& table) {
    PasteChord paste;
    for (const std::string& name : names) {
        // The order of `names` decides, not the table's: for "foo", "xterm" the unknown "foo" is
        // passed over and "xterm" gives shift+insert with `primary` set.
        const auto found = table.find(lower_class(name));
        if (found == table.end()) continue;
        paste.chord = found->second;
        paste.primary = normalised_chord(found->second) == "shift+insert";
        break;
    }
    return paste;
}

std::optional<std::string> copy_chord_for(const std::vector<std::string>& names,
                                          const TerminalChords& table) {
    const std::string paste = normalised_chord(paste_chord_for(names, table).chord);
    if (paste == "shift+insert") return std::string("ctrl+insert");
    // The size test keeps the subtraction from wrapping round. Asking for "+v" and not just "v"
    // leaves out longer key names that end in that letter.
    if (paste.size() < 2 || paste.compare(paste.size() - 2, 2, "+v") != 0) return std::nullopt;
    // "ctrl+shift+v" has 12 characters: the first 11, "ctrl+shift+", are kept and "c" is added.
    return paste.substr(0, paste.size() - 1) + "c";
}

}  // namespace corvane
