/*
 * Lets threads sleep for a set time yet wake at once on shutdown; the flag is never cleared, so
 * later waits return immediately.
 */
#include "StopSignal.h"

void StopSignal::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

bool StopSignal::waitFor(std::chrono::milliseconds duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up, so a spurious wake-up does
    // not end the wait.
    return changed_.wait_for(lock, duration, [this] { return stop_; });
}
