#pragma once

#include <QObject>
#include <QString>

class QTcpServer;

// The lock between programs on this computer for talking to the USB printer: whoever listens on
// the loopback port holds it; a program that wants it first tries to connect. No bytes are
// exchanged either way.
class UsbPrinterLock : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = 57144;
    static constexpr int kProbeTimeoutMs = 2000;
    static constexpr int kFailureBoxTimeoutMs = 100000;

    explicit UsbPrinterLock(QObject* parent = nullptr);
    ~UsbPrinterLock() override;

    void setPort(quint16 port) { port_ = port; }
    // 1: another program holds the lock; 0: this object holds it now; -1: listening failed.
    int lock();
    // Gives the lock back; nothing when this object holds no server.
    void unlock();

    bool isListening() const { return listening_; }
    void setListening(bool listening) { listening_ = listening; }

public slots:
    void newSocketConnection();

protected:
    // Tells the user that the lock could not be taken; the modal box closes itself after 100 s.
    virtual void reportListenFailure();

private:
    int listen();

    QString host_ = QStringLiteral("127.0.0.1");
    quint16 port_ = kDefaultPort;
    QTcpServer* server_ = nullptr;
    bool listening_ = false;
};
