#include "NetworkDetect.h"

#include "StartupSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <chrono>

network_detect::Target network_detect::configuredTarget() {
    Target target;
    QByteArray json;
    if (!readConfigFile(configFilePath(), json)) {
        return target;
    }
    const QJsonObject config = QJsonDocument::fromJson(json).object();
    const QString host = config.value(QStringLiteral("reachabilityHost")).toString();
    if (!host.isEmpty()) {
        target.host = host;
    }
    const int port = config.value(QStringLiteral("reachabilityPort")).toInt(0);
    if (port > 0 && port <= 65535) {
        target.port = static_cast<quint16>(port);
    }
    return target;
}

network_detect::network_detect(QObject* parent) : network_detect(configuredTarget(), parent) {}

network_detect::network_detect(Target target, QObject* parent)
    : QThread(parent), target_(std::move(target)) {}

network_detect::~network_detect() {
    stop_detect();
    wait();
}

void network_detect::start_detect() {
    running = true;
    start();
}

void network_detect::stop_detect() {
    {
        // Set under the lock, so that the pause cannot miss it between its test and its wait.
        std::lock_guard<std::mutex> hold(stopLock);
        running = false;
    }
    stopped.notify_all();
}

bool network_detect::probe(const QString& host) const {
    QTcpSocket socket;
    socket.connectToHost(host, target_.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return socket.waitForConnected(target_.timeoutMs);
}

bool network_detect::check_host(const QString& host) {
    connected = probe(host);
    emit send_network_connect_state(connected ? 1 : 0);
    return connected;
}

void network_detect::slot_timeout() {
    onLine = check_host(target_.host);
}

void network_detect::run() {
    while (running) {
        emit sig_isOnLine(check_host(target_.host));
        // The pause sleeps through; the agent's quit ends it at once.
        std::unique_lock<std::mutex> hold(stopLock);
        stopped.wait_for(hold, std::chrono::milliseconds(target_.pauseMs), [this] { return !running; });
    }
}
