/*
 * Counts the requests other clients make for the text of the X11 clipboard or primary selection.
 * Filter sees the toolkit's native events on the UI thread, raises a counter and wakes the
 * waiters; count and wait_past read that counter from other threads under the same mutex. A caller
 * takes count() before it triggers a paste and passes the number to wait_past, so a fetch that
 * comes in between is not missed.
 */
#include "platform/x11/clipboard_fetches.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace corvane {

struct ClipboardFetches::Filter : QAbstractNativeEventFilter {
    Filter() {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        Display* display = x11 ? x11->display() : nullptr;
        if (!display) return;
        clipboard = static_cast<xcb_atom_t>(XInternAtom(display, "CLIPBOARD", False));
        // Terminals that paste with Shift+Insert fetch the primary selection instead.
        primary = static_cast<xcb_atom_t>(XInternAtom(display, "PRIMARY", False));
        // What a requestor asks before (or instead of) the text itself.
        for (const char* name : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
            not_the_text.push_back(static_cast<xcb_atom_t>(XInternAtom(display, name, False)));
        // Set last, so it stays false without an X11 display; then no filter is installed and
        // wait_past does not wait.
        watching = true;
    }

    // Runs on the UI thread before the toolkit answers the request, which it does before the event loop
    // turns to anything else.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!watching || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client with SendEvent, so it is masked off
        // before the type is compared.
        if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        if (request->selection != clipboard && request->selection != primary) return false;
        for (xcb_atom_t atom : not_the_text) {
            if (request->target == atom) return false;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        ++fetches;
        fetched.notify_all();
        // False lets the event go on to the toolkit, which still has to answer the request.
        return false;
    }

    bool watching = false;
    xcb_atom_t clipboard = 0;
    xcb_atom_t primary = 0;
    std::vector<xcb_atom_t> not_the_text;
    mutable std::mutex mutex;
    mutable std::condition_variable fetched;
    // Guarded by `mutex`; it only grows, so an earlier value can serve as a mark.
    std::uint64_t fetches = 0;
};

ClipboardFetches::ClipboardFetches() : filter_(std::make_unique<Filter>()) {
    if (filter_->watching) QCoreApplication::instance()->installNativeEventFilter(filter_.get());
}

ClipboardFetches::~ClipboardFetches() {
    if (filter_->watching && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
}

std::uint64_t ClipboardFetches::count() const {
    const std::lock_guard<std::mutex> lock(filter_->mutex);
    return filter_->fetches;
}

bool ClipboardFetches::wait_past(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    if (!filter_->watching) return true;
    std::unique_lock<std::mutex> lock(filter_->mutex);
    // The condition is tested before the first wait and after each wake-up. With `seen` at 3 it
    // returns at once if the count is already 4, and a spurious wake-up at 3 goes on waiting.
    return filter_->fetched.wait_for(lock, timeout, [&] { return filter_->fetches > seen; });
}

}  // namespace corvane
