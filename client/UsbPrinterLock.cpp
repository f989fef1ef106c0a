/*
 * Takes the lock by first probing the loopback port as a client and, if nobody answers, listening
 * there itself. lock() drives listen(), which starts from unlock(), so at most one server exists
 * at a time.
 */
#include "UsbPrinterLock.h"

#include "LoopbackListen.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

UsbPrinterLock::UsbPrinterLock(QObject* parent) : QObject(parent) {}

UsbPrinterLock::~UsbPrinterLock() {
    unlock();
}

// The probe blocks for up to kProbeTimeoutMs (2 s); a refused connection ends the wait sooner.
int UsbPrinterLock::lock() {
    {
        QTcpSocket probe;
        probe.connectToHost(host_, port_, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        const bool held = probe.waitForConnected(kProbeTimeoutMs);
        probe.close();
        if (held) {
            qDebug() << "connected to server";
            return 1;
        }
    }
    return listen();
}

int UsbPrinterLock::listen() {
    // A server left idle by an earlier failure goes first.
    unlock();
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &UsbPrinterLock::newSocketConnection);
    const int listened = listenOnLoopbackTwice(*server_, port_);
    if (listened == 2) {
        listening_ = true;
    }
    // A result of 1 also counts as taking the lock, though listening_ stays false.
    if (listened > 0) {
        return 0;
    }
    reportListenFailure();
    qDebug() << "start listen failed 1, " << server_->errorString();
    return -1;
}

void UsbPrinterLock::unlock() {
    if (server_ == nullptr) {
        return;
    }
    listening_ = false;
    server_->close();
    delete server_;
    server_ = nullptr;
}

// Nothing to do: being able to connect already tells the other program that the lock is held.
void UsbPrinterLock::newSocketConnection() {}

void UsbPrinterLock::reportListenFailure() {
    showLockFailureBox(tr("错误"), tr("启动错误，请重启电脑"), kFailureBoxTimeoutMs);
}
