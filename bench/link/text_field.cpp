// The focused text field the link benchmark dictates into: a client of its own on the X display, so the paste
// goes through the desktop as it does for the user. Prints "ready" once it has the keyboard focus, and
// "changed NANOSECONDS LENGTH" whenever its text changes, with the time on the monotonic clock (the clock
// the benchmark reads too). "clear" on stdin empties it (answered "cleared"); closing stdin quits.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle("link benchmark field");
    field.setGeometry(100, 100, 600, 40);
    field.setMaxLength(1 << 20);
    bool clearing = false;
    QObject::connect(&field, &QLineEdit::textChanged, [&clearing](const QString& text) {
        // Read before anything else, so the time is that of the change, not of the report.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        if (clearing) return;
        std::printf("changed %lld %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                    static_cast<long long>(text.size()));
        std::fflush(stdout);
    });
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
            if (pending.compare(0, newline, "clear") == 0) {
                clearing = true;
                field.clear();
                clearing = false;
                // The field keeps the focus between takes, unless something took it meanwhile.
                field.activateWindow();
                std::printf("cleared %d\n", QGuiApplication::focusWindow() == field.windowHandle() ? 1 : 0);
                std::fflush(stdout);
            }
            pending.erase(0, newline + 1);
        }
    });
    return QApplication::exec();
}
