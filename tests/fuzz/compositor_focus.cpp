// The compositors' answers about the focused window (sway's tree, Hyprland's active window) on any bytes:
// whatever they hold, the names given back are names, and at most the few a window has.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wayland/focused_window.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(const std::vector<std::string>& names, std::size_t at_most, const char* whose) {
    corvane::fuzz::require(names.size() <= at_most, std::string("too many names from ") + whose);
    for (const std::string& name : names)
        corvane::fuzz::require(!name.empty(), std::string("an empty name from ") + whose);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    // An app id, or an Xwayland window's instance and class.
    check(corvane::wayland::focused_in_sway_tree(answer), 3, "sway's tree");
    check(corvane::wayland::active_in_hyprland_window(answer), 2, "Hyprland's window");
    return 0;
}
