#pragma once

#include <QProcess>

#include <atomic>
#include <functional>

#include <sys/types.h>

// The user's stop of a running check: asked for on the window's thread, seen by the check's thread.
class StopRequest {
public:
    void request() { requested_.store(true); }
    bool requested() const { return requested_.load(); }

private:
    std::atomic<bool> requested_{false};
};

// A program the tool runs (tar, openssl). It gets SIGKILL when the thread that started it ends, so a
// tool that is killed leaves none of them running; a file size limit, when given, bounds every file
// it writes.
class ChildProcess : public QProcess {
public:
    explicit ChildProcess(qint64 fileSizeLimit = -1);

protected:
    void setupChildProcess() override;

private:
    const pid_t parent_;
    const qint64 fileSizeLimit_;
};

enum class ChildEnd {
    // It ended by itself; exitCode() says how.
    Exited,
    // It could not be started, or died of a signal not ours.
    Failed,
    // Killed because the stop was asked for.
    Stopped,
    // Killed because watch said it went too far.
    Overrun,
};

// How often a running child's stop and watch are looked at: a stop ends the child well within a
// tenth of a second.
constexpr int kChildPollMs = 50;

// Waits for a started child. While it runs, stop and watch (which may be empty; false from it ends
// the child) are looked at every poll. A child that is ended is waited for.
ChildEnd waitForChild(QProcess& child, const StopRequest* stop, const std::function<bool()>& watch = {});
// Kills the child and waits for it.
void endChild(QProcess& child);

// A null request is never asked for.
inline bool stopRequested(const StopRequest* stop) {
    return stop != nullptr && stop->requested();
}
