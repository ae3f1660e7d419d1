// Prints the wall-clock time (ns since the epoch) at which the main window is first exposed, then exits at
// once, so the driver measures exec -> mapped and nothing of the teardown.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWindow>

#include <unistd.h>
#include <chrono>
#include <cstdio>

#ifdef PROBE_CORVANE
#include "utils/application.h"
#include "utils/corvane.h"
#endif

namespace {

class ExposeProbe : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf(
                "mapped %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            ::_exit(0);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef PROBE_CORVANE
    corvane::prepare_application();  // as the program's entry point does
#endif
    QApplication app(argc, argv);
#ifdef PROBE_CORVANE
    corvane::Corvane window;
    if (!window.startup_complete) return 1;
#else
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setFixedSize(600, 700);
#endif
    ExposeProbe probe;
    window.winId();  // makes the native window, so its expose event can be watched
    window.windowHandle()->installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
