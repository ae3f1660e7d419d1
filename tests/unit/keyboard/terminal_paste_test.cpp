// The chord that pastes into the focused application: terminals, their defaults and the setting on top.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/terminal_paste.h"

namespace corvane {
namespace {

struct FocusCase {
    std::vector<std::string> names;  // as the desktop reports them: instance, then class
    const char* chord;
    // Expected true in the rows whose chord is shift+insert and false in all others, so it goes
    // with the chord and not with being a terminal.
    bool primary;
};

TEST(TerminalPaste, EachKnownTerminalGetsItsOwnChordAndOtherWindowsCtrlV) {
    // The built-in table with no user setting applied. Windows that are not in it, and an empty
    // list of names, fall back to ctrl+v.
    const TerminalChords table = default_terminal_chords();
    const FocusCase cases[] = {
        {{"xterm", "XTerm"}, "shift+insert", true},
        {{"urxvt", "URxvt"}, "shift+insert", true},
        {{"gnome-terminal-server", "Gnome-terminal"}, "ctrl+shift+v", false},
        {{"konsole", "konsole"}, "ctrl+shift+v", false},
        {{"Alacritty", "Alacritty"}, "ctrl+shift+v", false},
        {{"kitty", "kitty"}, "ctrl+shift+v", false},
        {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, "ctrl+shift+v", false},
        {{"tilix", "Tilix"}, "ctrl+shift+v", false},
        {{"terminator", "Terminator"}, "ctrl+shift+v", false},
        {{"xfce4-terminal", "Xfce4-terminal"}, "ctrl+shift+v", false},
        {{"ghostty", "com.mitchellh.ghostty"}, "ctrl+shift+v", false},
        {{"lxterminal", "Lxterminal"}, "ctrl+shift+v", false},
        // Wayland app ids, as the terminals set them.
        {{"foot"}, "ctrl+shift+v", false},
        {{"org.gnome.Terminal"}, "ctrl+shift+v", false},
        {{"org.kde.konsole"}, "ctrl+shift+v", false},
        {{"com.mitchellh.ghostty"}, "ctrl+shift+v", false},
        {{"org.gnome.Ptyxis"}, "ctrl+shift+v", false},
        {{"com.raggesilver.BlackBox"}, "ctrl+shift+v", false},
        {{"gedit", "Gedit"}, "ctrl+v", false},
        {{"keyboard_paste_target", "keyboard_paste_target"}, "ctrl+v", false},
        {{}, "ctrl+v", false},  // nothing known has the focus
    };
    for (const FocusCase& c : cases) {
        // Calling back() on an empty vector is undefined, and one row has no names on purpose, so
        // the label needs this guard.
        const std::string shown = c.names.empty() ? "(none)" : c.names.back();
        const PasteChord paste = paste_chord_for(c.names, table);
        EXPECT_EQ(paste.chord, c.chord) << shown;
        EXPECT_EQ(paste.primary, c.primary) << shown;
    }
}

TEST(TerminalPaste, SettingAddsAndOverridesClassesWhateverTheCaseAndSeparator) {
    std::vector<std::string> rejected;
    // Semicolon and comma both separate entries, blanks around names and chords are dropped, and
    // the empty entries left by ",," are skipped without being reported. Chords are brought to one
    // spelling: "Insert+Shift" comes back as "shift+insert".
    const TerminalChords table =
        terminal_chords_with(" Sakura2 = Ctrl+Shift+V ; XTerm=ctrl+shift+v,MyTerm=Insert+Shift,,", rejected);
    EXPECT_TRUE(rejected.empty()) << testing::PrintToString(rejected);
    const struct {
        const char* name;
        const char* chord;
        // Follows the chord in force, not the class: xterm has true by default and loses it once
        // the setting gives it ctrl+shift+v.
        bool primary;
    } cases[] = {
        {"sakura2", "ctrl+shift+v", false},
        {"XTERM", "ctrl+shift+v", false},  // the user's choice wins over the default
        {"myterm", "shift+insert", true},
        {"kitty", "ctrl+shift+v", false},  // defaults stay
        {"urxvt", "shift+insert", true},
    };
    for (const auto& c : cases) {
        const PasteChord paste = paste_chord_for({c.name}, table);
        EXPECT_EQ(paste.chord, c.chord) << c.name;
        EXPECT_EQ(paste.primary, c.primary) << c.name;
    }
}

TEST(TerminalPaste, UnusableEntriesAreNamedAndTheRestIsUsed) {
    std::vector<std::string> rejected;
    // Five entries, of which one is usable. A missing "=", an empty class and an empty chord get
    // the same message; a chord that does not parse gets the entry followed by a reason.
    const TerminalChords table =
        terminal_chords_with("good=ctrl+shift+v;noequals;=ctrl+v;empty=;bad=ctrl+nosuchkey", rejected);
    // ASSERT rather than EXPECT, because the lines below index the vector and a shorter one would
    // be read past its end.
    ASSERT_EQ(rejected.size(), 4u) << testing::PrintToString(rejected);
    EXPECT_EQ(rejected[0], "\"noequals\" is not class=chord");
    EXPECT_EQ(rejected[1], "\"=ctrl+v\" is not class=chord");
    EXPECT_EQ(rejected[2], "\"empty=\" is not class=chord");
    // rfind with position 0 can match only at the very start, so this is a prefix test. What
    // follows the prefix is checked only for the name of the bad key.
    EXPECT_EQ(rejected[3].rfind("\"bad=ctrl+nosuchkey\": ", 0), 0u) << rejected[3];
    EXPECT_NE(rejected[3].find("nosuchkey"), std::string::npos) << rejected[3];
    EXPECT_EQ(paste_chord_for({"good"}, table).chord, "ctrl+shift+v");
    // A rejected entry leaves nothing in the table, so its class gets the ctrl+v of an unknown
    // window.
    EXPECT_EQ(paste_chord_for({"bad"}, table).chord, "ctrl+v");
}

TEST(TerminalPaste, InstanceNameIsTriedBeforeTheClass) {
    std::vector<std::string> rejected;
    const TerminalChords table = terminal_chords_with("special-xterm=ctrl+shift+v", rejected);
    // Both names are in the table here, the instance from the setting and XTerm from the defaults.
    // Trying the class first would give shift+insert.
    EXPECT_EQ(paste_chord_for({"special-xterm", "XTerm"}, table).chord, "ctrl+shift+v");
    EXPECT_EQ(paste_chord_for({"xterm", "XTerm"}, table).chord, "shift+insert");
}

// A voice command copies the selection itself where the desktop cannot read it: never with Ctrl+C in a
// terminal, where it interrupts the program running inside.
TEST(TerminalPaste, TheCopyChordIsThePasteChordsTwinOrNoneAtAll) {
    std::vector<std::string> rejected;
    // Three chords chosen for their twins. In ctrl+alt+v the v becomes c and the modifiers stay;
    // alt+p and a bare insert match no known paste pattern, so no copy chord can be derived from
    // them.
    const TerminalChords table =
        terminal_chords_with("odd=ctrl+alt+v;pasteskey=alt+p;insertonly=insert", rejected);
    ASSERT_TRUE(rejected.empty()) << testing::PrintToString(rejected);
    const struct {
        std::vector<std::string> names;
        // Empty means that no copy chord is known, which the caller must tell apart from a chord;
        // it does not fall back to ctrl+c.
        std::optional<std::string> chord;
    } cases[] = {
        {{"gedit", "Gedit"}, "ctrl+c"},
        {{}, "ctrl+c"},
        {{"gnome-terminal-server", "Gnome-terminal"}, "ctrl+shift+c"},
        {{"foot"}, "ctrl+shift+c"},
        {{"xterm", "XTerm"}, "ctrl+insert"},
        {{"odd"}, "ctrl+alt+c"},
        {{"pasteskey"}, std::nullopt},
        {{"insertonly"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string shown = c.names.empty() ? "(none)" : c.names.front();
        EXPECT_EQ(copy_chord_for(c.names, table), c.chord) << shown;
    }
}

}  // namespace
}  // namespace corvane
