// The floor for the start-up benchmark: the least a Qt 6 program does to show a fixed 600x700 main window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setFixedSize(600, 700);
    window.show();
    return QApplication::exec();
}
