#include "app/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef CORVANE_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace corvane {

#ifdef CORVANE_THREAD_SANITIZER
namespace {

// Qt's queue of posted events is guarded by a lock ThreadSanitizer does not see, so everything a thread
// wrote before a hand-off read as a race on the UI thread. The work travels in an event built whole before
// the release; the context's filter acquires before it reads anything of the event.
const QEvent::Type kHandoff = static_cast<QEvent::Type>(QEvent::registerEventType());

struct HandoffEvent : QEvent {
    explicit HandoffEvent(std::function<void()> handed) : QEvent(kHandoff), work(std::move(handed)) {}
    std::function<void()> work;
};

class HandoffFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        __tsan_acquire(event);
        if (event->type() != kHandoff) return QObject::eventFilter(watched, event);
        static_cast<HandoffEvent*>(event)->work();
        return true;
    }
};

}  // namespace

// The filter is the context's child: it goes with the context, and so does the work still pending.
UiThread::UiThread(QObject* context) : context_(context) {
    context->installEventFilter(new HandoffFilter(context));
}

void UiThread::post(std::function<void()> work) const {
    auto* event = new HandoffEvent(std::move(work));
    __tsan_release(event);
    QCoreApplication::postEvent(context_, event);
}
#else
UiThread::UiThread(QObject* context) : context_(context) {}

void UiThread::post(std::function<void()> work) const {
    // Queued with the context: if it is gone first, the call is dropped, never run.
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}
#endif

bool UiThread::run_and_wait(std::function<void()> work) const {
    if (QThread::currentThread() == context_->thread()) {
        work();
        return true;
    }
    struct Handoff {
        enum class State { queued, running, done, dropped };
        std::mutex mutex;
        std::condition_variable done_cv;
        State state = State::queued;
    };
    using State = Handoff::State;
    auto handoff = std::make_shared<Handoff>();
    post([handoff, work = std::move(work)] {
        {
            const std::lock_guard<std::mutex> lock(handoff->mutex);
            if (handoff->state == State::dropped) return;
            handoff->state = State::running;
        }
        work();
        const std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->state = State::done;
        handoff->done_cv.notify_all();
    });
    const auto going_away = going_away_;
    std::unique_lock<std::mutex> lock(handoff->mutex);
    while (handoff->state != State::done) {
        if (going_away->load()) {
            // Work not yet begun never runs; work under way owns what it touches and may finish alone.
            if (handoff->state == State::queued) handoff->state = State::dropped;
            return false;
        }
        handoff->done_cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace corvane
