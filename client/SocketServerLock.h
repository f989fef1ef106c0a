#pragma once

#include "StartupSettings.h"

#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// Keeps one of Setwright ("tool"), the agent ("agent") and the installer ("install") running per
// computer, for one user: the holder listens on a loopback port; a newcomer connects first and
// learns from a short text exchange whether to give up, to ask the user to close the holder, or to
// take over.
class SocketServerLock : public QObject {
    Q_OBJECT

public:
    // How long each step of the exchange may wait. The defaults are the programs'; tests shorten them.
    struct Timeouts {
        int connectMs = 2000;
        int readMs = 10000;
        // A newcomer's text is whole once nothing more has come for this long, unless it is so far
        // only the start of the holder's own name.
        int quietMs = 200;
        int writeMs = 30000;
        int afterExitMs = 1000;
        int failureBoxMs = 100000;
    };
    // Asks the user whether to close the other program (true: close it).
    using AskUser = std::function<bool(const QString& title, const QString& text)>;
    // Tells the user that the lock could not be taken; returns when the message is gone.
    using ReportFailure = std::function<void(const QString& title, const QString& text, int timeoutMs)>;

    // The longest newcomer's text read; a longer one is no user name.
    static constexpr int kMaxNameBytes = 256;

    SocketServerLock(const QString& userName, const QString& programName, QObject* parent = nullptr);
    ~SocketServerLock() override;

    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    // Seams for the two message boxes, so that flows run unattended.
    void setAskUser(AskUser ask) { askUser_ = std::move(ask); }
    void setReportFailure(ReportFailure report) { reportFailure_ = std::move(report); }

    // 0: this object holds the lock now; -1: the program must not run on. Blocks; call once,
    // before the event loop starts.
    int tryLock();
    int startListen();

    bool isListening() const { return listening_; }
    void setListening(bool listening) { listening_ = listening; }

private slots:
    void newSocketConnection();

private:
    enum class Decision { AlreadyRunning, Ask, GoOn };
    Decision decide(const QString& reply, QString* question) const;
    // Answers one newcomer once its whole text has come, or once the read time is up.
    void serve(QTcpSocket* connection);
    // The holder's answer to a newcomer, read until the holder closes or the read time is up.
    QByteArray readAnswer(QTcpSocket& socket) const;

    QString userName_;
    QString programName_;
    QString host_;
    quint16 port_;
    QTcpServer* server_ = nullptr;
    bool listening_ = false;
    Timeouts timeouts_;
    AskUser askUser_;
    ReportFailure reportFailure_;
};
