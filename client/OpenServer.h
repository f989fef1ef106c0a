#pragma once

#include <QThread>

// Tests off the GUI thread whether the printer of the current login can be reached: takes the
// login context's secured connector once and gives it back.
class OpenServer : public QThread {
    Q_OBJECT

public:
    explicit OpenServer(QObject* parent = nullptr);
    ~OpenServer() override;

signals:
    // The link did not open, or stayed in use by another call.
    void jobFailed();
    // The link was taken and given back. Not the thread's own end-of-run signal.
    void finished();

protected:
    void run() override;
};
