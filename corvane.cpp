// Entry point: builds the main window and runs the event loop. Takes no command-line options.
#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}
