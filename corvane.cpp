// Entry point: builds the main window and runs the event loop. Takes no command-line options.
#include <QApplication>

#include "utils/application.h"
#include "utils/corvane.h"

int main(int argc, char** argv) {
    corvane::prepare_application();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    corvane::Corvane window;
    if (!window.startup_complete) return 1;
    window.show();
    return QApplication::exec();
}
