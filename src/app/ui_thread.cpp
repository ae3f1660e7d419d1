#include "app/ui_thread.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane {

UiThread::UiThread(QObject* context) : context_(context) {}

void UiThread::post(std::function<void()> work) const {
    // Queued with the context: if it is gone first, the call is dropped, never run.
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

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
