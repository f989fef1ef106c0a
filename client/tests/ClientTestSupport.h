#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// A loopback address (127.0.0.0/8, away from the fixed ones other tests use) on which the ports
// given are free to listen, so that simulators of parallel tests never meet.
std::string freeLoopbackAddress(std::initializer_list<int> ports = {9202, 9201, 9100});
// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int freeLoopbackPort();

// A listening socket on 127.0.0.1, on a port of its own, whose connections the test accepts one
// by one.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    // Takes the next connection; false when none comes within a second.
    bool accept();
    // Whether the accepted connection's other end has closed (an end of input within a second).
    bool peerClosed() const;
    // Reads exactly n bytes from the accepted connection; fewer when it ends or stays silent.
    std::string read(size_t n) const;

private:
    int fd_;
    int port_ = 0;
    int peer_ = -1;
};

// Collects the debug messages of the process while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // The lines that contain every one of parts.
    int count(std::initializer_list<const char*> parts) const;
    void clear();
};

// The heartbeat of the thread that makes it (a window's): the longest time that thread could not
// run a 20 ms timer, from the making on.
class Heartbeat {
public:
    Heartbeat();
    qint64 longestGap() const;

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// Two newcomers at a single-instance lock's port, off the test's thread: one connects and never
// says a word (until the test ends), the other connects next to it and sends its text only after
// delayMs; answer() is what the holder sent back to the latter.
class LockNewcomers {
public:
    LockNewcomers(int port, const std::string& text, int delayMs);
    ~LockNewcomers();
    LockNewcomers(const LockNewcomers&) = delete;
    LockNewcomers& operator=(const LockNewcomers&) = delete;

    bool done() const { return done_; }
    // Once done.
    std::string answer() const { return done_ ? answer_ : std::string(); }

private:
    int silent_ = -1;
    std::atomic<bool> done_{false};
    std::string answer_;
    std::thread speaker_;
};
