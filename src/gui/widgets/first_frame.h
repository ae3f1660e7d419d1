// Work a window's first frame does not need, run once that frame is on screen.
#pragma once

#include <functional>

class QWidget;

namespace corvane {

// Runs `work` once on the UI thread, right after `window` was first shown and painted: queued behind the
// first expose event of its native window, whose handling paints it. Nothing runs for a window that is
// never shown, that is closed before the work's turn comes, or that is destroyed before its first frame.
void after_first_frame(QWidget* window, std::function<void()> work);

}  // namespace corvane
