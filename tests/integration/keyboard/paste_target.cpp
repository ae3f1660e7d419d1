// A one-line text field that takes the keyboard focus, for tests that paste into "the application that has
// the focus". Prints "ready" once it has the focus; on the line "text" from stdin it prints "text:" and its
// content; it quits when stdin closes. "own" puts a text and a PNG image on the clipboard ("owned");
// "clipboard" prints "clipboard:" and what the clipboard holds as "text|PNG bytes in hex". "set TEXT" makes
// TEXT the field's content and "select" selects all of it, as the user's selection does, primary selection
// included; both print "done".
#include <unistd.h>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle("paste target");
    field.setGeometry(100, 100, 400, 40);
    field.show();
    field.activateWindow();
    field.setFocus();

    QTimer ready_check;
    QObject::connect(&ready_check, &QTimer::timeout, [&] {
        if (QGuiApplication::focusWindow() == field.windowHandle() && field.hasFocus()) {
            std::printf("ready\n");
            std::fflush(stdout);
            ready_check.stop();
        } else {
            field.activateWindow();
        }
    });
    ready_check.start(20);

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            const std::string command = pending.substr(0, newline);
            if (command == "text") {
                std::printf("text:%s\n", field.text().toStdString().c_str());
            } else if (command == "own") {
                QImage image(2, 2, QImage::Format_RGB32);
                image.fill(Qt::red);
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
                auto* data = new QMimeData;
                data->setData("text/plain", "owned by the paste target");
                data->setData("image/png", png);
                QGuiApplication::clipboard()->setMimeData(data);
                std::printf("owned\n");
            } else if (command.rfind("set ", 0) == 0) {
                field.setText(QString::fromStdString(command.substr(4)));
                std::printf("done\n");
            } else if (command == "select") {
                field.selectAll();
                QGuiApplication::clipboard()->setText(field.selectedText(), QClipboard::Selection);
                std::printf("done\n");
            } else if (command == "clipboard") {
                const QMimeData* data = QGuiApplication::clipboard()->mimeData();
                const QByteArray text = data ? data->data("text/plain") : QByteArray();
                const QByteArray png = data ? data->data("image/png").toHex() : QByteArray();
                std::printf("clipboard:%s|%s\n", text.constData(), png.constData());
            }
            std::fflush(stdout);
            pending.erase(0, newline + 1);
        }
    });
    return QApplication::exec();
}
