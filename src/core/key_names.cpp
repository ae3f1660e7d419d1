/*
 * Turns key names typed as text into X keysyms and modifier bits. Both parse_key_chord and
 * key_state_symbols clean a name with trimmed_lower, look it up among the modifiers first and then
 * among the ordinary keys, and throw KeyboardError when neither lookup knows it.
 * modifier_press_symbols goes the other way, from bits to keys that can be pressed. The tables are
 * constant and nothing is kept between calls.
 */
#include "core/key_names.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>

namespace corvane {

// The header spells these bits out without including X's headers; this stops the build if the two
// ever disagree.
static_assert(key_modifier::shift == ShiftMask && key_modifier::control == ControlMask &&
                  key_modifier::alt == Mod1Mask && key_modifier::super == Mod4Mask,
              "modifier bits must equal the X core masks");

namespace {

struct ModifierName {
    const char* name;
    unsigned int bit;
};

// macOS names stand for the key in the same place on a PC keyboard: command is Super, option is Alt.
constexpr ModifierName kModifiers[] = {
    {"win", key_modifier::super},       {"windows", key_modifier::super}, {"super", key_modifier::super},
    {"command", key_modifier::super},   {"cmd", key_modifier::super},     {"ctrl", key_modifier::control},
    {"control", key_modifier::control}, {"shift", key_modifier::shift},   {"alt", key_modifier::alt},
    {"option", key_modifier::alt},
};

struct KeyName {
    const char* name;
    KeySymbol symbol;
};

// Names must be in lower case, since find_key compares them exactly with text from trimmed_lower.
// A name holding "+" could not be reached from a chord, which is split at every "+".
constexpr KeyName kKeys[] = {
    {"space", XK_space},
    {"enter", XK_Return},
    {"return", XK_Return},
    {"tab", XK_Tab},
    {"esc", XK_Escape},
    {"escape", XK_Escape},
    {"backspace", XK_BackSpace},
    {"delete", XK_Delete},
    {"del", XK_Delete},
    {"insert", XK_Insert},
    {"home", XK_Home},
    {"end", XK_End},
    {"page up", XK_Prior},
    {"pageup", XK_Prior},
    {"page down", XK_Next},
    {"pagedown", XK_Next},
    {"up", XK_Up},
    {"down", XK_Down},
    {"left", XK_Left},
    {"right", XK_Right},
    {"print screen", XK_Print},
    {"pause", XK_Pause},
    {"-", XK_minus},
    {"minus", XK_minus},
    {"=", XK_equal},
    {",", XK_comma},
    {".", XK_period},
    {"/", XK_slash},
    {";", XK_semicolon},
    {"'", XK_apostrophe},
    {"[", XK_bracketleft},
    {"]", XK_bracketright},
    {"\\", XK_backslash},
    {"`", XK_grave},
};

// Inner spaces stay, so "page up" still matches. The search from the back stops where the one from
// the front ended, so text of spaces only gives an empty string. Characters go in as unsigned char
// because isspace and tolower are undefined for most negative values.
std::string trimmed_lower(const std::string& text) {
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), is_space);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), is_space).base();
    std::string out(begin, end);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

const ModifierName* find_modifier(const std::string& name) {
    for (const auto& m : kModifiers) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

// The keysym of an ordinary (non-modifier) key name, or 0.
KeySymbol find_key(const std::string& name) {
    // Letter and digit keysyms are consecutive, so "j" is XK_a + 9.
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return XK_a + static_cast<KeySymbol>(c - 'a');
        if (c >= '0' && c <= '9') return XK_0 + static_cast<KeySymbol>(c - '0');
    }
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        // At most two digits reach stoi, so it cannot overflow. "f12" gives XK_F1 + 11, while "f0"
        // and "f25" fall through and end as unknown.
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24) return XK_F1 + static_cast<KeySymbol>(n - 1);
    }
    for (const auto& k : kKeys) {
        if (name == k.name) return k.symbol;
    }
    return 0;
}

}  // namespace

KeyChord parse_key_chord(const std::string& chord) {
    if (trimmed_lower(chord).empty()) throw KeyboardError("the key chord is empty");
    KeyChord result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = chord.find('+', start);
        const std::string part =
            trimmed_lower(chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        // A trailing "+" ends here too: "ctrl+" moves start to the string's length, where substr
        // gives an empty part.
        if (part.empty()) throw KeyboardError("the key chord \"" + chord + "\" has an empty key name");
        if (const ModifierName* modifier = find_modifier(part)) {
            result.modifiers |= modifier->bit;
        } else if (const KeySymbol key = find_key(part)) {
            // A keysym of 0 means no key so far. Even the same key twice, as in "j+j", is refused,
            // whereas a repeated modifier just sets its bit again.
            if (result.key != 0) {
                throw KeyboardError("the key chord \"" + chord + "\" names two keys, \"" + result.key_name +
                                    "\" and \"" + part + "\"; a chord has one key besides its modifiers");
            }
            result.key = key;
            result.key_name = part;
        } else {
            throw KeyboardError("unknown key name \"" + part + "\" in the key chord \"" + chord + "\"");
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (result.key == 0) {
        throw KeyboardError("the key chord \"" + chord + "\" names only modifiers; it needs one other key");
    }
    return result;
}

std::vector<KeySymbol> key_state_symbols(const std::string& key) {
    const std::string name = trimmed_lower(key);
    if (const ModifierName* modifier = find_modifier(name)) {
        switch (modifier->bit) {
            case key_modifier::shift:
                return {XK_Shift_L, XK_Shift_R};
            case key_modifier::control:
                return {XK_Control_L, XK_Control_R};
            case key_modifier::alt:
                return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
            // Super is the one bit of kModifiers left at this point.
            default:
                return {XK_Super_L, XK_Super_R};
        }
    }
    if (const KeySymbol symbol = find_key(name)) return {symbol};
    throw KeyboardError("unknown key name \"" + key + "\"");
}

// Picks the left-hand key for each bit, in the fixed order Control, Shift, Alt, Super. Other bits
// are ignored, and 0 gives an empty list.
std::vector<KeySymbol> modifier_press_symbols(unsigned int modifiers) {
    std::vector<KeySymbol> keys;
    if (modifiers & key_modifier::control) keys.push_back(XK_Control_L);
    if (modifiers & key_modifier::shift) keys.push_back(XK_Shift_L);
    if (modifiers & key_modifier::alt) keys.push_back(XK_Alt_L);
    if (modifiers & key_modifier::super) keys.push_back(XK_Super_L);
    return keys;
}

}  // namespace corvane
