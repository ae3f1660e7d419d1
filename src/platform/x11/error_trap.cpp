#include "platform/x11/error_trap.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <set>

namespace corvane {
namespace {

std::mutex g_trap_mutex;
// Read by the handler, which may run on any thread that talks to any display.
std::atomic<Display*> g_trapped_display{nullptr};
std::atomic<int> g_trapped_error{0};
std::atomic<XErrorHandler> g_previous_handler{nullptr};

int trapping_handler(Display* display, XErrorEvent* event) {
    if (display == g_trapped_display.load()) {
        int none = 0;
        g_trapped_error.compare_exchange_strong(none, event->error_code);
        return 0;
    }
    const XErrorHandler previous = g_previous_handler.load();
    return previous ? previous(display, event) : 0;
}

std::mutex g_connections_mutex;
std::set<Display*> g_surviving;  // guarded by g_connections_mutex
std::atomic<XIOErrorHandler> g_previous_io_handler{nullptr};

// Returning (instead of exiting) makes Xlib go on to the display's exit handler, which reports the loss.
int io_error_handler(Display* display) {
    {
        std::lock_guard<std::mutex> lock(g_connections_mutex);
        if (g_surviving.count(display) != 0) return 0;
    }
    const XIOErrorHandler previous = g_previous_io_handler.load();
    return previous ? previous(display) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : lock_(g_trap_mutex), display_(display) {
    g_trapped_error = 0;
    g_trapped_display = display;
    const XErrorHandler previous = XSetErrorHandler(trapping_handler);
    if (previous != trapping_handler) g_previous_handler = previous;
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    g_trapped_display = nullptr;
    XSetErrorHandler(g_previous_handler.load());
}

int XErrorTrap::sync() {
    XSync(display_, False);
    return g_trapped_error.load();
}

int XErrorTrap::error_code() const {
    return g_trapped_error.load();
}

std::string XErrorTrap::error_text() const {
    const int code = g_trapped_error.load();
    if (code == 0) return {};
    std::array<char, 160> text{};
    XGetErrorText(display_, code, text.data(), static_cast<int>(text.size()));
    return text.data();
}

void survive_connection_loss(Display* display, void (*on_lost)(Display*, void*), void* data) {
    {
        std::lock_guard<std::mutex> lock(g_connections_mutex);
        g_surviving.insert(display);
    }
    // Re-installed on every new connection, in case a toolkit replaced the handler since the last one.
    const XIOErrorHandler previous = XSetIOErrorHandler(io_error_handler);
    if (previous != io_error_handler) g_previous_io_handler = previous;
    XSetIOErrorExitHandler(display, on_lost, data);
}

void forget_connection(Display* display) {
    std::lock_guard<std::mutex> lock(g_connections_mutex);
    g_surviving.erase(display);
}

}  // namespace corvane
