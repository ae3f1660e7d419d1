// Entry point: builds the main window and runs the event loop. Takes no command-line options.
#include <QApplication>

#include "utils/corvane.h"

int main(int argc, char** argv) {
    // PortAudio takes tens of milliseconds to start; let it run while the toolkit and the window start.
    corvane::AudioSystem::start_early();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    corvane::Corvane window;
    if (!window.startup_complete) return 1;
    window.show();
    return QApplication::exec();
}
