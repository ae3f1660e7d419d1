// What a Wayland compositor offers, asked through its registry.
#pragma once

#include <QProcessEnvironment>

namespace corvane::wayland {

// Whether the compositor named by WAYLAND_DISPLAY (and XDG_RUNTIME_DIR) in `environment` advertises the
// global `interface`; false when there is none or it cannot be reached.
bool compositor_offers(const QProcessEnvironment& environment, const char* interface);

}  // namespace corvane::wayland
