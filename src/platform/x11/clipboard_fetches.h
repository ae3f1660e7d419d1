// Watches other applications fetch the text this process holds on the X11 clipboard, so a paste can keep
// its text on the clipboard until the pasting application has taken it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace corvane {

class ClipboardFetches {
  public:
    // Made on the UI thread of a QGuiApplication; watches nothing on platforms other than X11.
    ClipboardFetches();
    ~ClipboardFetches();
    ClipboardFetches(const ClipboardFetches&) = delete;
    ClipboardFetches& operator=(const ClipboardFetches&) = delete;

    // Requests for the text of the clipboard or the primary selection (not for their lists of formats)
    // seen so far; any thread.
    std::uint64_t count() const;
    // Waits until count() is past `seen`, at most `timeout`; false when it never was, true at once where
    // nothing can be watched. Any thread but the UI thread, which answers the requests.
    bool wait_past(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  private:
    struct Filter;
    std::unique_ptr<Filter> filter_;
};

}  // namespace corvane
