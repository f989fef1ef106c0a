/*
 * Asks the printer for its status on a timer and signals whether the call succeeded. Polling
 * starts with construction; the start and stop slots only switch the timer and ignore their flags.
 * An immediate request polls at once, even while the timer is stopped.
 */
#include "ListenPrinterStatus.h"

#include "FacadeCall.h"
#include "LoginContext.h"
#include "ServiceFacades.h"

#include <QDebug>

ListenPrinterStatus::ListenPrinterStatus(QObject* parent) : QObject(parent), timer_(this) {
    connect(&timer_, &QTimer::timeout, this, &ListenPrinterStatus::refreshPrinterStatus);
    timer_.setInterval(kIntervalMs);
    timer_.start();
}

ListenPrinterStatus::~ListenPrinterStatus() {
    timer_.stop();
}

// State 3 gives 10003; 9 or -1 gives 0.
int ListenPrinterStatus::printerStateToCode(int state) {
    return state >= 0 && state <= 8 ? 10000 + state : 0;
}

// Bit 4 is 2^2 and gives 20003. A combined value such as 5 matches no single bit and gives 0, so
// callers pass one bit at a time.
int ListenPrinterStatus::printerWarningToCode(int bit) {
    for (int k = 0; k <= 14; ++k) {
        if (bit == (1 << k)) {
            return 20001 + k;
        }
    }
    return 0;
}

void ListenPrinterStatus::listenPrinterStatus(QStringList, bool immediate) {
    if (immediate) {
        refreshPrinterStatus();
    }
}

void ListenPrinterStatus::startListenPrinterStatus(bool) {
    // Starting a running timer would begin its interval again and delay the next poll.
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void ListenPrinterStatus::stopListenPrinterStatus(bool) {
    if (timer_.isActive()) {
        timer_.stop();
    }
}

void ListenPrinterStatus::updatePrinterStatus(QString) {
    refreshPrinterStatus();
}

void ListenPrinterStatus::refreshPrinterStatus() {
    const QSharedPointer<LoginContext> context = processLoginContext();
    // A poll of the clock belongs to no window: only the program's end cuts it.
    const qv::CallWindow from(nullptr);
    DeviceFacade device(context);
    const int result = device.getPrinterStatus(context ? context->token() : QString());
    qDebug() << "getPrinterStatusOnPrivateChannel:" << result;
    // Emitted after every poll, not just when the answer changes.
    emit printerStatusChanged(result == 0);
}

void ListenPrinterStatus::onPrinterStatusChanged(int, int, QString, QString, QString) {}
