// Window properties read back from the X server, kept apart from Qt code because Xlib's macros clash with it.
#pragma once

#include <optional>

namespace corvane::test {

// Whether the X window `id` carries WM_TRANSIENT_FOR; nullopt when no display can be opened.
std::optional<bool> has_transient_for_hint(unsigned long long id);

}  // namespace corvane::test
