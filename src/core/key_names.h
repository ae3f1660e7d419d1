// The keyboard facility's key names ("win+j", "command+ctrl+j", "ctrl+v") and their X11 meaning.
// Pure lookups: no display is needed, so the tables are testable anywhere.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {

// A chord that cannot be named or grabbed.
class KeyboardError : public std::runtime_error {
  public:
    // What the user can do about it differs: free the chord in the other program, or start a display.
    enum class Cause { Other, ChordTaken, NoDisplay };

    explicit KeyboardError(const std::string& what, Cause cause = Cause::Other)
        : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

// An X keysym (the type Xlib calls KeySym), kept free of Xlib's headers and their macros.
using KeySymbol = unsigned long;

// Modifier bits, equal to X's core masks. Super is Mod4 and Alt is Mod1 on ordinary keymaps; the X11
// facility translates both to the bits the server actually uses.
namespace key_modifier {
constexpr unsigned int shift = 1U << 0;    // ShiftMask
constexpr unsigned int control = 1U << 2;  // ControlMask
constexpr unsigned int alt = 1U << 3;      // Mod1Mask
constexpr unsigned int super = 1U << 6;    // Mod4Mask
}  // namespace key_modifier

struct KeyChord {
    unsigned int modifiers = 0;  // key_modifier bits
    KeySymbol key = 0;           // the one non-modifier key; letters in lower case
    std::string key_name;        // that key's name as normalised from the chord, for messages
};

// Parses a chord of names joined by "+", in any case, such as "win+j", "Command+Ctrl+J" or "ctrl+v".
// Throws KeyboardError naming the offending part for an unknown name, an empty part, no key or two keys.
KeyChord parse_key_chord(const std::string& chord);

// The keysyms whose keys count as the named key being down: both Shift keys for "shift", both Super keys
// for "win", the key itself for "j". Throws KeyboardError for an unknown name.
std::vector<KeySymbol> key_state_symbols(const std::string& key);

// The keys pressed to produce the given modifier bits in a synthetic chord, in pressing order.
std::vector<KeySymbol> modifier_press_symbols(unsigned int modifiers);

}  // namespace corvane
