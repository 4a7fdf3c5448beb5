#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace qh {

// Runs task commands concurrently. Most tasks wait on the network or the disk,
// so each gets its own thread rather than a slot in a fixed pool where a slow
// download could hold up everything behind it.
class TaskRunner {
public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner();

    void spawn(std::function<void()> task);
    // Blocks until every spawned task has finished.
    void wait_idle();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace qh
