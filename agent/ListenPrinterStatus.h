#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>

// 10000 + state for the printer states 0 to 8; 0 for any other value.
int printerStateToCode(int state);
// 20001 + k for the single bit 1 << k (k 0 to 14); 0 for any other value.
int printerWarningToCode(int value);

// The most codes one status list carries: the state, the fifteen warnings and the printer's own
// codes. The printer decides how many it sends, and the status window writes a line per code and
// keeps thirty lists per printer: a reply of millions of codes would hold up the window for minutes.
constexpr int kMaxStatusCodes = 32;

// Reads a printer's status list text ("count,item,code,code..."): false when it is not one. Of an
// accepted text's codes, the first maxCodes are appended to codes.
bool readStatusListText(const QString& text, QStringList& codes, int maxCodes = kMaxStatusCodes);

// The agent's status poller: on every tick of its timer (and on request) it polls each printer of
// the registry over its private RPC channel and reports one status code list per printer. It lives
// on a worker thread of its own; the status window drives it through queued signals.
class ListenPrinterStatus : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 60000;
    // The web port of printers on old firmware.
    static constexpr int kStatusPagePort = 9310;
    // Stored as a toner-capable printer's toner text when a step of its poll fails.
    static const QString& tonerFailureText();
    // The longest toner reply kept, in characters: the model and up to 16 cartridges take a few
    // thousand. A longer one counts as a failed toner query, so that no printer has its context
    // hold, and the status window show, megabytes.
    static constexpr int kMaxTonerTextLength = 64 * 1024;

    explicit ListenPrinterStatus(QObject* parent = nullptr, int intervalMs = kIntervalMs);
    ~ListenPrinterStatus() override;

    bool isListening() const { return timer->isActive(); }
    // From any thread: the poll under way makes no further call and reports nothing more; no other
    // poll starts. The call in flight is the caller's to cut (PrinterContextManager::shutDownLinks).
    void requestStop() { stop = true; }
    int interval() const { return timer->interval(); }

    // The poll of one printer; emits its list once.
    void getPrinterStatusOnPrivateChannel(const QString& printerName);
    // Asks the printer's status page (old firmware); the answer arrives in onPrinterStatusChanged.
    void getPrinterStatusOnHttp(const QString& printerName, int port = kStatusPagePort);

signals:
    // Only the printer's own codes: a code the printer sends is never taken for the agent's own news.
    void printerStatusChanged(QString printerName, QStringList errorList);
    // The printer's link was in use by another call, so this poll has no codes.
    void printerBusy(QString printerName);

public slots:
    void listenPrinterStatus(QStringList printerList, bool immediate);
    void startListenPrinterStatus(bool ifStart);
    void stopListenPrinterStatus(bool ifStop);
    void updatePrinterStatus(QString printerName);

public:
    // The timer's tick: polls every registered printer.
    Q_INVOKABLE void refreshPrinterStatus();
    // The status page's answer.
    Q_INVOKABLE void onPrinterStatusChanged(int statusCode, int userType, QString reply, QString jobID,
                                            QString ip);

private:
    // Polls the printers in order; a thread that is asked to end polls no further printer.
    void pollEach(const QStringList& printerNames);
    // Asked to stop, or its thread to end.
    bool stopping() const;

    QTimer* timer;
    std::atomic<bool> stop{false};
};
