/*
 * Runs each piece of work on its own detached thread and counts those unfinished; waiting means
 * waiting for that count to reach zero, since nothing is joined.
 */
#include "base/worker_threads.h"

#include <exception>
#include <thread>

#include "base/console.h"

namespace corvane {

WorkerThreads::~WorkerThreads() {
    // The threads use this object's counter when they end, so it must outlive them.
    wait_all(std::chrono::hours(1));
}

void WorkerThreads::start(std::function<void()> work) {
    {
        // Counted before the thread exists, so a wait_all right after start cannot miss it.
        const std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }
    std::thread([this, work = std::move(work)] {
        // An exception leaving a thread's function would end the whole program.
        try {
            work();
        } catch (const std::exception& e) {
            diagnostic_line(std::string("Unexpected error in a background task: ") + e.what());
        } catch (...) {
            diagnostic_line("Unexpected error in a background task");
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }).detach();
}

// False when work is still running at the timeout; with none running it returns at once.
bool WorkerThreads::wait_all(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

int WorkerThreads::running() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

}  // namespace corvane
