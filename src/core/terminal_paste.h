// Which chord pastes the clipboard into the focused application: Ctrl+V, except in terminals, where
// Ctrl+V reaches the program running inside. The table of terminals can be extended in the settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct PasteChord {
    std::string chord = "ctrl+v";
    // The terminal pastes the primary selection with its chord (xterm, urxvt), so the text goes there too.
    bool primary = false;
};

// Lower-case application names (X11 WM_CLASS instance or class, Wayland app id) to the chord that pastes
// the clipboard there.
using TerminalChords = std::map<std::string, std::string>;

// Every terminal known to paste with a chord other than Ctrl+V, with its default chord.
TerminalChords default_terminal_chords();

// The defaults with the TERMINAL_CLASSES setting on top: "class=chord" entries separated by ";" or ",",
// white space around either side ignored, a class matched without regard to case. An entry that is not
// "class=chord", or whose chord is not a chord, goes into `rejected` as a line saying why and is left out.
TerminalChords terminal_chords_with(const std::string& setting, std::vector<std::string>& rejected);

// The chord for the first of `names` that `table` knows; Ctrl+V when it knows none. A terminal pasted with
// Shift+Insert pastes the primary selection.
PasteChord paste_chord_for(const std::vector<std::string>& names, const TerminalChords& table);

// The chord that copies the selection to the clipboard there, the paste chord's twin: Ctrl+C, Ctrl+Shift+C
// where Ctrl+Shift+V pastes, Ctrl+Insert where Shift+Insert does. Nothing for a paste chord without a known
// twin, since a guess may be a terminal's interrupt.
std::optional<std::string> copy_chord_for(const std::vector<std::string>& names, const TerminalChords& table);

}  // namespace corvane
