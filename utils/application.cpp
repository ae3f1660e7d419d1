#include "utils/application.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <dlfcn.h>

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

FontConfigurationPreload::FontConfigurationPreload() {
    // Looked up rather than linked: the toolkit's own fontconfig, loaded with it, is the one to prepare.
    using FontConfigInit = int (*)();
    const auto init = reinterpret_cast<FontConfigInit>(::dlsym(RTLD_DEFAULT, "FcInit"));
    if (init != nullptr) thread_ = std::thread([init] { init(); });
}

FontConfigurationPreload::~FontConfigurationPreload() {
    wait();
}

void FontConfigurationPreload::wait() {
    if (thread_.joinable()) thread_.join();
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
