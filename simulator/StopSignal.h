#ifndef PRINTERSIM_STOPSIGNAL_H
#define PRINTERSIM_STOPSIGNAL_H

#include <chrono>
#include <condition_variable>
#include <mutex>

// Tells every waiting thread of the simulator that it is shutting down, so that a stalled reply
// ends at once instead of at the end of its stall.
class StopSignal {
public:
    void requestStop();
    bool stopRequested() const;
    // Waits up to `duration`; true when stopping was requested before or during the wait.
    bool waitFor(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
};

#endif
