// Any chord text is parsed or refused with KeyboardError. A parsed chord names one key, whose state is
// looked up by the same name, and reads the same when written out again in canonical form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/key_names.h"
#include "platform/global_keyboard.h"
#include "tests/fuzz/fuzz_support.h"

// Only KeyboardError counts as a refusal; any other exception leaves the function and ends the run
// as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    // Built with its length, so zero bytes inside the input reach the parser too.
    const std::string text(reinterpret_cast<const char*>(data), size);
    KeyChord chord;
    try {
        chord = parse_key_chord(text);
    } catch (const KeyboardError& e) {
        fuzz::require(std::string(e.what()).size() > 0, "a chord was refused without a reason");
        return 0;
    }
    fuzz::require(chord.key != 0 && !chord.key_name.empty(), "a chord without a key");
    // The whole list is compared, so a name that looks up a second symbol besides the chord's key
    // fails as well.
    fuzz::require(key_state_symbols(chord.key_name) == std::vector<KeySymbol>{chord.key},
                  "the key's state is looked up under another key: " + chord.key_name);

    std::string canonical;
    // The table fixes the order: control and shift with key name "a" give "ctrl+shift+a". A
    // modifier bit missing here would be left out of the text and fail the comparison below.
    const std::pair<unsigned int, const char*> modifiers[] = {{key_modifier::super, "win"},
                                                              {key_modifier::control, "ctrl"},
                                                              {key_modifier::shift, "shift"},
                                                              {key_modifier::alt, "alt"}};
    std::size_t modifier_count = 0;
    for (const auto& [bit, name] : modifiers) {
        if ((chord.modifiers & bit) == 0) continue;
        canonical += std::string(name) + "+";
        ++modifier_count;
    }
    // Outside the try block, so a refusal of the canonical text is a failure too.
    const KeyChord again = parse_key_chord(canonical + chord.key_name);
    fuzz::require(again.modifiers == chord.modifiers && again.key == chord.key,
                  "the chord reads differently in canonical form: " + canonical + chord.key_name);
    // Compares the number only: two modifiers need two symbols, none needs an empty list.
    fuzz::require(modifier_press_symbols(chord.modifiers).size() == modifier_count,
                  "a synthetic chord presses other modifiers than the chord names");
    return 0;
}
