#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

// Polls every 10 s whether the logged-in printer still answers on its secured channel.
class ListenPrinterStatus : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 10000;

    explicit ListenPrinterStatus(QObject* parent = nullptr);
    ~ListenPrinterStatus() override;

    bool isListening() const { return timer_.isActive(); }

    // 10000 + state for the printer states 0 to 8, else 0.
    static int printerStateToCode(int state);
    // 20001 + k for exactly the bit 2^k, k from 0 to 14, else 0.
    static int printerWarningToCode(int bit);

signals:
    void printerStatusChanged(bool bLink);

public slots:
    void listenPrinterStatus(QStringList printerList, bool immediate);
    void startListenPrinterStatus(bool ifStart);
    void stopListenPrinterStatus(bool ifStop);
    void updatePrinterStatus(QString printerName);

private slots:
    void refreshPrinterStatus();
    void onPrinterStatusChanged(int statusCode, int userType, QString reply, QString jobID, QString ip);

private:
    QTimer timer_;
};
