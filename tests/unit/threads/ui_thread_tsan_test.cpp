// What a background thread wrote before handing work to the UI thread is seen there, and ThreadSanitizer
// sees the order too: a hand-off it cannot see would report every such read as a data race.
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/ui_thread.h"

namespace {

int written_before = 0;  // deliberately not atomic: the hand-off alone orders it

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject context;
    const corvane::UiThread ui(&context);
    int seen = -1;
    std::atomic<bool> ui_busy{false};
    std::thread worker;
    // The second hand-off is made while the UI thread is busy, so that the event loop's wake-up from the
    // first, which came before the write, is all it has besides the hand-off itself.
    QTimer::singleShot(0, &context, [&] {
        worker = std::thread([&] {
            while (!ui_busy.load())
                std::this_thread::yield();
            ui.post([] {});
            written_before = 42;
            ui.post([&] {
                seen = written_before;
                QCoreApplication::quit();
            });
        });
        ui_busy.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
    const int code = QCoreApplication::exec();
    worker.join();
    if (code != 0) {
        std::fprintf(stderr, "the hand-off never ran\n");
        return code;
    }
    if (seen != 42) {
        std::fprintf(stderr, "the UI thread read %d\n", seen);
        return 4;
    }
    return 0;
}
