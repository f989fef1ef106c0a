/*
 * Polls printers and turns each outcome into a list of numeric codes sent by signal. The timer's
 * tick, an immediate request and a single-printer request all end in the same poll on the private
 * channel, which logs in and then uses that login's token to ask for the device id, the toner and
 * the status, in that order. The first step that fails ends the poll with one code of its own, and
 * a busy link ends it with no codes. The status page is a separate path: its request returns at
 * once and the reply is handled later, by the same list reader that serves the printer's custom
 * error text. A stop request is looked at before each printer and after each call.
 */
#include "ListenPrinterStatus.h"

#include "AgentUtils.h"
#include "ClientLog.h"
#include "HttpServices.h"
#include "PrinterClients.h"
#include "PrinterContextManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace {

// A client call's result for a link in use: it ends the poll without a code and leaves the stored
// toner text as it is.
constexpr int kBusy = -2;

QStringList single(int code) {
    return {QString::number(code)};
}

} // namespace

int printerStateToCode(int state) {
    return state >= 0 && state <= 8 ? 10000 + state : 0;
}

int printerWarningToCode(int value) {
    for (int k = 0; k <= 14; ++k) {
        // Equality, not a mask test: 4 is 1 << 2 and gives 20003, while 3 has two bits set and
        // gives 0.
        if (value == (1 << k)) {
            return 20001 + k;
        }
    }
    return 0;
}

// For example "2,x,10003,20001" has four items and its count 2 equals 4 - 2, so 10003 and 20001
// are appended. A refused text leaves codes untouched.
bool readStatusListText(const QString& text, QStringList& codes, int maxCodes) {
    QString cleaned = text;
    cleaned.remove(QLatin1Char('.'));
    cleaned.remove(QLatin1Char('"'));
    // The text is judged whole, but only the codes kept are taken out of it.
    const int items = cleaned.count(QLatin1Char(',')) + 1;
    // A count, an item and at least one code are needed, so "0,x" is refused although its count
    // would fit. Past this test two commas are sure to exist, which the searches below rely on.
    if (items < 3) {
        return false;
    }
    bool isNumber = false;
    const int count = cleaned.leftRef(cleaned.indexOf(QLatin1Char(','))).toInt(&isNumber, 10);
    if (!isNumber || count != items - 2) {
        return false;
    }
    int start = cleaned.indexOf(QLatin1Char(','), cleaned.indexOf(QLatin1Char(',')) + 1) + 1;
    for (int taken = 0; taken < count && taken < maxCodes; ++taken) {
        const int end = cleaned.indexOf(QLatin1Char(','), start);
        // No comma follows the last code, so end is -1 and the rest of the text is taken. A code
        // is cut to six characters.
        codes << cleaned.mid(start, std::min(end < 0 ? cleaned.size() - start : end - start, 6));
        // After the last code this sets start to 0, but taken then reaches count and the loop ends
        // before it is used.
        start = end + 1;
    }
    return true;
}

const QString& ListenPrinterStatus::tonerFailureText() {
    static const QString text = QStringLiteral("无法连接打印机，获取墨粉余量失败");
    return text;
}

ListenPrinterStatus::ListenPrinterStatus(QObject* parent, int intervalMs)
    : QObject(parent), timer(new QTimer(this)) {
    // The timer is a child of this object, so it moves along to another thread and its ticks poll
    // there.
    connect(timer, &QTimer::timeout, this, &ListenPrinterStatus::refreshPrinterStatus);
    timer->setInterval(intervalMs);
    timer->start();
}

ListenPrinterStatus::~ListenPrinterStatus() {
    // Read and set at once: whatever another thread did before it asked the stop comes before this.
    stop.exchange(true);
    timer->stop();
}

void ListenPrinterStatus::listenPrinterStatus(QStringList printerList, bool immediate) {
    // Without immediate nothing is polled, and the list is not kept for later ticks.
    if (immediate) {
        pollEach(printerList);
    }
}

bool ListenPrinterStatus::stopping() const {
    return stop || QThread::currentThread()->isInterruptionRequested();
}

void ListenPrinterStatus::pollEach(const QStringList& printerNames) {
    for (const QString& name : printerNames) {
        // The agent is quitting: a printer that does not answer would hold it up for the call's
        // whole deadline, once per printer left.
        if (stopping()) {
            return;
        }
        getPrinterStatusOnPrivateChannel(name);
    }
}

void ListenPrinterStatus::startListenPrinterStatus(bool) {
    // Starting a running QTimer begins its interval anew, so repeated requests would keep pushing
    // the next tick away.
    if (!timer->isActive()) {
        timer->start();
    }
}

void ListenPrinterStatus::stopListenPrinterStatus(bool) {
    // This ends the ticks only: a poll asked for by name still runs.
    if (timer->isActive()) {
        timer->stop();
    }
}

void ListenPrinterStatus::updatePrinterStatus(QString printerName) {
    getPrinterStatusOnPrivateChannel(printerName);
}

void ListenPrinterStatus::refreshPrinterStatus() {
    const auto contexts = PrinterContextManager::getInstance()->getPrinterContexts();
    QStringList names;
    for (const auto& context : contexts) {
        names << context->getName();
    }
    pollEach(names);
}

void ListenPrinterStatus::getPrinterStatusOnPrivateChannel(const QString& printerName) {
    const char* const operation = "getPrinterStatusOnPrivateChannel";
    if (stopping()) {
        return;
    }
    const QSharedPointer<PrinterContext> context =
        PrinterContextManager::getInstance()->getPrinterContext(printerName);
    const bool overUsb = context->getIsUSB();
    // Printers without toner support keep whatever toner text they have.
    const auto storeTonerFailure = [&] {
        if (context->getSupportToner()) {
            context->setTonerInfo(tonerFailureText());
        }
    };
    const auto report = [&](const QStringList& codes) { emit printerStatusChanged(printerName, codes); };

    PrinterUserClient user(context);
    const int login = user.login(QStringLiteral("defaultUser"), defaultUserPassword(), QString(), 1);
    // From here on, a stop ends the poll after the call under way, whose failure is the cut's and
    // no news of the printer's.
    if (stopping()) {
        return;
    }
    if (login == kBusy) {
        emit printerBusy(printerName);
        return;
    }
    // -1 is reported by the kind of link, 30004 over USB and 30001 otherwise; other failures of
    // the login share 30007.
    if (login == -1) {
        logOperation(operation, "user login failed");
        storeTonerFailure();
        return report(single(overUsb ? 30004 : 30001));
    }
    if (login != 0) {
        logOperation(operation, QStringLiteral("user login failed, ret=%1").arg(login));
        storeTonerFailure();
        return report(single(30007));
    }
    const QString token = user.getToken();

    PrinterDeviceClient device(context);
    QString deviceId;
    const int idResult = device.getDeviceId(token, deviceId, 1);
    if (stopping()) {
        return;
    }
    if (idResult == kBusy) {
        emit printerBusy(printerName);
        return;
    }
    if (idResult != 0) {
        logOperation(operation, "get device id setting failed");
        storeTonerFailure();
        report(single(30002));
        logOperation(operation, printerName + QStringLiteral("exit"));
        return;
    }

    QString toner;
    const int tonerResult = device.getTonerInfo(token, toner, 1);
    if (stopping()) {
        return;
    }
    if (tonerResult == kBusy) {
        emit printerBusy(printerName);
        return;
    }
    // An overlong reply is turned away here, before it can reach the context.
    if (tonerResult != 0 || toner.size() > kMaxTonerTextLength) {
        storeTonerFailure();
        report(single(30005));
        logOperation(operation, printerName + QStringLiteral("exit"));
        return;
    }
    context->setTonerInfo(toner);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(toner.toUtf8(), &error);
    // A reply that is not valid JSON skips the model comparison and stays stored.
    if (error.error == QJsonParseError::NoError) {
        const QString reported = document.object().value(QStringLiteral("model")).toString();
        const QString model = context->getModel();
        // The reported model need only be part of the registered one, so a reply without a model,
        // read as an empty string, matches too. The second test admits one pair whose names
        // differ.
        const bool matches =
            model.contains(reported) || (model.contains(QLatin1String("ZRW HT(RV)9160 Series")) &&
                                         reported.contains(QLatin1String("TX4850cdn")));
        if (!matches) {
            logOperation(operation, "printer model is different");
            // The reply is already stored, so it must be replaced even without toner support,
            // where storeTonerFailure would leave it.
            context->setTonerInfo(context->getSupportToner() ? tonerFailureText() : QString());
            report(single(30005));
            logOperation(operation, printerName + QStringLiteral("exit"));
            return;
        }
    }

    const int statusResult = device.getPrinterStatus(token, 1);
    if (stopping()) {
        return;
    }
    if (statusResult == kBusy) {
        emit printerBusy(printerName);
        return;
    }
    if (statusResult != 0) {
        // This also replaces the toner reply stored earlier in the same poll.
        storeTonerFailure();
        return report(single(30006));
    }
    const int state = device.getPrinterStatusValue();
    QStringList codes = single(printerStateToCode(state));
    // For states 0 and 8 the error codes are not asked for; a state out of range, listed as 0,
    // still has them read.
    if (state != 0 && state != 8) {
        for (const auto value : device.getPrinterErrorCode()) {
            if (codes.size() == kMaxStatusCodes) {
                break;
            }
            codes << QString::number(printerWarningToCode(static_cast<int>(value)));
        }
    }
    const QString custom = device.getCustomPrinterError();
    if (!custom.isEmpty()) {
        // Only the room left is filled: a state and two warnings leave 32 - 3 = 29. A text that is
        // refused adds nothing, and the codes so far are still reported.
        readStatusListText(custom, codes, kMaxStatusCodes - codes.size());
    }
    report(codes);
}

void ListenPrinterStatus::getPrinterStatusOnHttp(const QString& printerName, int port) {
    const QSharedPointer<PrinterContext> context =
        PrinterContextManager::getInstance()->getPrinterContext(printerName);
    // The web client deletes itself once it has delivered its reply.
    auto* web = new HttpServices(context->getHttps(), nullptr);
    connect(web, &HttpServices::httpFinished, this, &ListenPrinterStatus::onPrinterStatusChanged);
    QString address = QStringLiteral("http://%IPADDR%:%PORT%/qmv/printerstatus.php");
    address.replace(QLatin1String("%IPADDR%"), context->getIp());
    address.replace(QLatin1String("%PORT%"), QString::number(port));
    web->get(QUrl(address), 1);
}

void ListenPrinterStatus::onPrinterStatusChanged(int statusCode, int, QString reply, QString, QString ip) {
    const char* const operation = "onPrinterStatusChanged";
    if (statusCode != 200) {
        logOperation(operation,
                     QStringLiteral("printer %1 http error %2: %3").arg(ip).arg(statusCode).arg(reply));
        // On this path the signal's printer name is the address that came with the reply.
        emit printerStatusChanged(ip, single(30001));
        return;
    }
    QStringList codes;
    // A reply that is not a status list causes no signal at all.
    if (readStatusListText(reply, codes)) {
        logOperation(operation,
                     QStringLiteral("printer %1 status changed %2").arg(ip, codes.join(QLatin1Char(','))));
        emit printerStatusChanged(ip, codes);
    }
}
