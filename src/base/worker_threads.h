// Threads that run on their own (sound cues, processing runs) but are still accounted for, so the window can
// wait for them to finish before it goes away instead of leaving them to touch freed state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace corvane {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a new detached thread. Exceptions escaping `work` are reported on standard error.
    void start(std::function<void()> work);
    // Waits until every started thread has ended, at most `timeout`; true when none is left.
    bool wait_all(std::chrono::milliseconds timeout);
    int running() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace corvane
