/*
 * Runs each task on its own detached thread, counting live tasks under a mutex so wait_idle, and
 * the destructor through it, block until none remain.
 */
#include "core/task_runner.h"

#include <thread>

namespace qh {

TaskRunner::~TaskRunner() { wait_idle(); }

void TaskRunner::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread starts, so a wait_idle right after spawn cannot miss it.
        ++running_;
    }
    std::thread([this, task = std::move(task)] {
        task();
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }).detach();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace qh
