#include "ChildProcess.h"

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

ChildProcess::ChildProcess(qint64 fileSizeLimit) : parent_(::getpid()), fileSizeLimit_(fileSizeLimit) {}

// Runs in the child between fork and exec: only async-signal-safe calls.
void ChildProcess::setupChildProcess() {
    // The signal is tied to the thread that forked; the tool waits for every child on that thread.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent_) {
        // The tool died before the signal was set: nobody would end this child.
        ::_exit(127);
    }
    if (fileSizeLimit_ >= 0) {
        const rlimit limit{rlim_t(fileSizeLimit_), rlim_t(fileSizeLimit_)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(127);
        }
    }
}

void endChild(QProcess& child) {
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(-1);
    }
}

ChildEnd waitForChild(QProcess& child, const StopRequest* stop, const std::function<bool()>& watch) {
    while (!child.waitForFinished(kChildPollMs) && child.state() != QProcess::NotRunning) {
        if (stopRequested(stop)) {
            endChild(child);
            return ChildEnd::Stopped;
        }
        if (watch && !watch()) {
            endChild(child);
            return ChildEnd::Overrun;
        }
    }
    if (child.error() == QProcess::FailedToStart || child.exitStatus() != QProcess::NormalExit) {
        return ChildEnd::Failed;
    }
    return ChildEnd::Exited;
}
