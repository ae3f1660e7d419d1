// Xlib's error reporting made usable by a library: protocol errors caught per request batch, and a lost
// server connection reported instead of ending the process (Xlib's defaults print and call exit()).
#pragma once

#include <mutex>
#include <string>

struct _XDisplay;

namespace corvane {

// While alive, X protocol errors raised on `display` are recorded instead of reaching the process-wide
// handler; errors of other connections still go to that handler. Xlib's handler is global, so traps are
// taken one at a time across the process (do not nest them). The destructor waits for the server to handle
// everything sent meanwhile, so no error of the batch can surface later.
class XErrorTrap {
  public:
    explicit XErrorTrap(_XDisplay* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; returns the first error code caught
    // since the trap was set (0 when none).
    int sync();
    int error_code() const;
    // Xlib's description of the first error, e.g. "BadAccess (attempt to access private resource denied)".
    std::string error_text() const;

  private:
    std::unique_lock<std::mutex> lock_;
    _XDisplay* display_;
};

// From now on a broken connection to `display` calls on_lost(display, data), on the thread whose request
// found the break, instead of ending the process; later requests on it fail quietly. Call forget_connection
// right after XCloseDisplay (closing flushes, which may still find the break). Other connections keep the
// process-wide behaviour.
void survive_connection_loss(_XDisplay* display, void (*on_lost)(_XDisplay* display, void* data), void* data);
void forget_connection(_XDisplay* display);

}  // namespace corvane
