#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// The probe of the public network: a TCP connection attempt to a public web host, reported after
// each attempt, then a pause, for as long as the agent runs. No byte is exchanged.
class network_detect : public QThread {
    Q_OBJECT

public:
    struct Target {
        QString host = QStringLiteral("www.baidu.com");
        quint16 port = 80;
        int timeoutMs = 5000;
        int pauseMs = 3000;
    };
    // The target named by config.json's "reachabilityHost" and "reachabilityPort", else the defaults.
    static Target configuredTarget();

    explicit network_detect(QObject* parent = nullptr);
    explicit network_detect(Target target, QObject* parent = nullptr);
    // Stops the loop and waits for it: at most a moment, since a probe under way gives up at once.
    ~network_detect() override;

    void start_detect();
    void stop_detect();
    bool check_host(const QString& host);

signals:
    void send_network_connect_state(int state);
    void sig_isOnLine(bool onLine);
    void sig_start();

protected:
    void run() override;

private slots:
    void slot_timeout();

private:
    bool probe(const QString& host) const;

    Target target_;
    std::atomic<bool> running{false};
    // Cleared by stop_detect: a probe under way gives up at once.
    std::atomic<bool> probing{true};
    // The pause after each attempt waits on stopped; stop_detect wakes it.
    std::mutex stopLock;
    std::condition_variable stopped;
    std::atomic<bool> connected{false};
    bool onLine = false;
};
