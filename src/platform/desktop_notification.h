// A passing note through the desktop's notification service (org.freedesktop.Notifications).
#pragma once

#include <QString>

namespace corvane {

// Sends the note and returns at once; where no session bus or notification service runs, nothing happens,
// since the note only repeats what the window already says.
void show_desktop_notification(const QString& summary, const QString& body);

}  // namespace corvane
