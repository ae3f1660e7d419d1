/*
 * Looks for one global among those a compositor announces. compositor_offers opens a short-lived
 * connection of its own, lets on_global compare the announced names with the wanted one during a
 * single roundtrip, and closes the connection again.
 */
#include "platform/wayland/globals.h"

#include <wayland-client.h>

#include <cstring>
#include <string>

namespace corvane::wayland {
namespace {

struct Search {
    const char* interface;
    bool found = false;
};

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    auto* search = static_cast<Search*>(data);
    if (std::strcmp(interface, search->interface) == 0) search->found = true;
}

// Does nothing, but must exist: libwayland aborts when an event arrives for a null listener entry.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kListener = {on_global, on_global_remove};

}  // namespace

bool compositor_offers(const QProcessEnvironment& environment, const char* interface) {
    const QString display = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (display.isEmpty()) return false;
    // Named by its full path, so the environment given decides, not this process's own.
    QString socket = display;
    if (!socket.startsWith(QLatin1Char('/'))) {
        const QString runtime_dir = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (runtime_dir.isEmpty()) return false;
        socket = runtime_dir + QLatin1Char('/') + display;
    }
    wl_display* connection = wl_display_connect(socket.toLocal8Bit().constData());
    if (!connection) return false;
    Search search{interface};
    wl_registry* registry = wl_display_get_registry(connection);
    wl_registry_add_listener(registry, &kListener, &search);
    // The registry announces the existing globals in reply to its creation, so they have all
    // passed through on_global when the roundtrip returns. A negative result means the connection
    // failed.
    const bool answered = wl_display_roundtrip(connection) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(connection);
    return answered && search.found;
}

}  // namespace corvane::wayland
