// Hands work from background threads (processing runs, the keyboard facility, the portals) to the UI
// thread. A hand-off is harmless once the program is going away: queued work is dropped, and a waiting
// thread stops waiting.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace corvane {

class UiThread {
  public:
    // Work runs in the thread of `context`, and never once `context` is gone. Threads that hand work over
    // end before `context` and this object go.
    explicit UiThread(QObject* context);

    // Runs `work` on the UI thread and returns at once.
    void post(std::function<void()> work) const;
    // Runs `work` on the UI thread and waits for it; returns false, without waiting further, once the
    // program is going away: `work` then never runs if it has not started, so it must own what it touches.
    bool run_and_wait(std::function<void()> work) const;

    // From now on nothing more is handed over.
    void shut_down() { going_away_->store(true); }
    bool going_away() const { return going_away_->load(); }

    // Runs `work` on the UI thread unless `cancelled` is set by then, and gives back its result; nothing once
    // cancelled or going away. Whatever `work` touches is captured by value.
    template <typename Work>
    auto unless_cancelled(const std::shared_ptr<const std::atomic<bool>>& cancelled, Work work) const
        -> std::optional<std::invoke_result_t<Work&>> {
        auto result = std::make_shared<std::optional<std::invoke_result_t<Work&>>>();
        if (!run_and_wait([result, cancelled, work]() mutable {
                if (!cancelled->load()) *result = work();
            })) {
            return std::nullopt;
        }
        return std::move(*result);
    }
    // The same for work without a result; false once cancelled or going away.
    template <typename Work>
    bool step_unless_cancelled(const std::shared_ptr<const std::atomic<bool>>& cancelled, Work work) const {
        return unless_cancelled(cancelled,
                                [work]() mutable {
                                    work();
                                    return true;
                                })
            .has_value();
    }

  private:
    QObject* context_;
    std::shared_ptr<std::atomic<bool>> going_away_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvane
