// Key chord names of both platforms and their X11 meaning.
#include <gtest/gtest.h>
// After gtest: X.h defines macros (None) that clash with its templates.
#include <X11/X.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "core/key_names.h"
#include "platform/global_keyboard.h"

namespace corvane {
namespace {

// One row is a chord as a user may write it, with the X11 mask and key it must give. The mask is a
// bitwise OR of the X.h values, so "win+ctrl+j" expects Mod4Mask | ControlMask, 64 | 4 = 68, and a
// chord without modifiers expects 0.
struct ChordCase {
    const char* chord;
    unsigned int modifiers;
    KeySymbol key;
};

class ParseChord : public ::testing::TestWithParam<ChordCase> {};

TEST_P(ParseChord, GivesModifierMaskAndKey) {
    const ChordCase& c = GetParam();
    const KeyChord parsed = parse_key_chord(c.chord);
    EXPECT_EQ(parsed.modifiers, c.modifiers) << c.chord;
    EXPECT_EQ(parsed.key, c.key) << c.chord;
}

// A modifier named twice must not add up: "option+alt+a" sets Mod1Mask (8) two times and the mask
// stays 8. The key may stand before its modifiers, as in "j+win", and a minus is a key rather than
// a separator, so "ctrl+-" gives XK_minus.
INSTANTIATE_TEST_SUITE_P(
    Chords, ParseChord,
    ::testing::Values(
        // The program's own chords, on both platforms.
        ChordCase{"win+j", Mod4Mask, XK_j}, ChordCase{"win+ctrl+j", Mod4Mask | ControlMask, XK_j},
        ChordCase{"win+x", Mod4Mask, XK_x}, ChordCase{"ctrl+v", ControlMask, XK_v},
        ChordCase{"command+j", Mod4Mask, XK_j}, ChordCase{"command+ctrl+j", Mod4Mask | ControlMask, XK_j},
        ChordCase{"command+x", Mod4Mask, XK_x}, ChordCase{"command+v", Mod4Mask, XK_v},
        // Synonyms, case, spacing and order.
        ChordCase{"super+j", Mod4Mask, XK_j}, ChordCase{"cmd+j", Mod4Mask, XK_j},
        ChordCase{"windows+j", Mod4Mask, XK_j}, ChordCase{"control+shift+v", ControlMask | ShiftMask, XK_v},
        ChordCase{"option+alt+a", Mod1Mask, XK_a}, ChordCase{"Win+Ctrl+J", Mod4Mask | ControlMask, XK_j},
        ChordCase{"COMMAND+V", Mod4Mask, XK_v}, ChordCase{" ctrl + v ", ControlMask, XK_v},
        ChordCase{"j+win", Mod4Mask, XK_j},
        // Keys other than letters.
        ChordCase{"f5", 0, XK_F5}, ChordCase{"ctrl+F12", ControlMask, XK_F12},
        ChordCase{"alt+0", Mod1Mask, XK_0}, ChordCase{"shift+space", ShiftMask, XK_space},
        ChordCase{"ctrl+Page Up", ControlMask, XK_Prior}, ChordCase{"esc", 0, XK_Escape},
        ChordCase{"ctrl+-", ControlMask, XK_minus}));

struct BadChordCase {
    const char* chord;
    // Searched for inside the exception's text, so a row may give just the words that matter to
    // it. The first row also pins that the message quotes the whole chord beside the bad name.
    const char* message_part;
};

class RejectChord : public ::testing::TestWithParam<BadChordCase> {};

TEST_P(RejectChord, NamesTheFault) {
    const BadChordCase& c = GetParam();
    try {
        parse_key_chord(c.chord);
        // Reached only when the parser accepts a bad chord. An exception of another type than
        // KeyboardError is not caught here, and gtest then reports the test as failed.
        FAIL() << "accepted " << c.chord;
    } catch (const KeyboardError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadChords, RejectChord,
    ::testing::Values(
        BadChordCase{"win+q2", "unknown key name \"q2\" in the key chord \"win+q2\""},
        BadChordCase{"hyper+j", "unknown key name \"hyper\""},
        BadChordCase{"f25", "unknown key name \"f25\""}, BadChordCase{"", "the key chord is empty"},
        BadChordCase{"  ", "the key chord is empty"}, BadChordCase{"win+", "\"win+\" has an empty key name"},
        BadChordCase{"win++j", "has an empty key name"}, BadChordCase{"win+ctrl", "names only modifiers"},
        BadChordCase{"win+j+k", "names two keys, \"j\" and \"k\""}));

struct StateCase {
    const char* key;
    // Compared as a vector, so the order counts: left key before right, and for "option" the Alt
    // pair before the Meta pair.
    std::vector<KeySymbol> symbols;
};

class KeyState : public ::testing::TestWithParam<StateCase> {};

TEST_P(KeyState, CountsEveryKeyOfTheName) {
    EXPECT_EQ(key_state_symbols(GetParam().key), GetParam().symbols) << GetParam().key;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyState,
                         ::testing::Values(StateCase{"shift", {XK_Shift_L, XK_Shift_R}},
                                           StateCase{"Shift", {XK_Shift_L, XK_Shift_R}},
                                           StateCase{"ctrl", {XK_Control_L, XK_Control_R}},
                                           StateCase{"command", {XK_Super_L, XK_Super_R}},
                                           StateCase{"win", {XK_Super_L, XK_Super_R}},
                                           StateCase{"option", {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}},
                                           StateCase{"j", {XK_j}}));

// Runs as the suite KeyState, apart from the parameterized Keys/KeyState. The function takes a
// single key name, so a whole chord such as "shift+j" is refused just like a misspelt name.
TEST(KeyState, RejectsUnknownName) {
    EXPECT_THROW(key_state_symbols("capslockk"), KeyboardError);
    EXPECT_THROW(key_state_symbols("shift+j"), KeyboardError);
}

TEST(ModifierPress, PressesLeftKeysControlFirst) {
    EXPECT_EQ(modifier_press_symbols(ControlMask), (std::vector<KeySymbol>{XK_Control_L}));
    // The mask is 64 + 1 + 4 + 8 = 77 and its bits carry no order, so the function has to fix one:
    // Control, Shift, Alt, Super, with the left key standing for each.
    EXPECT_EQ(modifier_press_symbols(Mod4Mask | ShiftMask | ControlMask | Mod1Mask),
              (std::vector<KeySymbol>{XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Super_L}));
    EXPECT_TRUE(modifier_press_symbols(0).empty());
}

}  // namespace
}  // namespace corvane
