#include "utils/application.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace corvane {
namespace {
bool shows_first = false;
}  // namespace

bool window_shows_first() {
    return shows_first;
}

void set_window_shows_first(bool on) {
    shows_first = on;
}

void prepare_application() {
    set_window_shows_first(true);
    // The desktop matches the window to its desktop entry (name, icon, launcher) by this id on Wayland and
    // by the window class ("Corvane", the application name) on X11.
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVANE_APP_ID));
#ifndef Q_OS_MACOS
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
#endif
}

}  // namespace corvane
