#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <string>

// A loopback address (127.0.0.0/8, away from the fixed ones other tests use) on which the ports
// given are free to listen, so that simulators of parallel tests never meet.
std::string freeLoopbackAddress(std::initializer_list<int> ports = {9202, 9201, 9100});
// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int freeLoopbackPort();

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
