/*
 * Runs a debugging console over a USB channel that is separate from the facade calls used to query
 * and set the printer's mode. Entering debug mode opens the channel first and then starts a reader
 * thread, which polls for packets and queues their text to the GUI thread. The button slots write
 * packets on the same transport from the GUI thread. The reader copies the transport pointer
 * without a lock, so it must be joined before that pointer is replaced. Leaving debug mode or
 * closing the window stops the reader, then tells the printer to return to manage mode.
 */
#include "CommandDebugForm.h"

#include "ui_CommandDebugForm.h"

#include "DebugPacket.h"
#include "GlobalError.h"
#include "LoginContext.h"
#include "PageSupport.h"
#include "SetwrightGlobals.h"
#include "ShellMessage.h"
#include "SystemFacade.h"
#include "TLibusbDevice.h"
#include "TNonblockingUsbSocket.h"
#include "TReopenableBufferedTransport.h"
#include "widgets/PlainText.h"

#include <QCloseEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QStringList>


#include <pthread.h>

using apache::thrift::transport::TReopenableBufferedTransport;
using apache::thrift::transport::TLibusbDevice;
using apache::thrift::transport::TNonblockingUsbSocket;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::UsbDevice;

namespace {

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

CommandDebugForm::DeviceFactory& CommandDebugForm::deviceFactory() {
    // Built on the first call and handed out by reference, so an assignment to it holds for every
    // later openUsb.
    static DeviceFactory factory = [](DebugUsbTarget& target) -> std::shared_ptr<UsbDevice> {
        // A null device makes openUsb report that there is no usable interface and leave the
        // transport empty.
        if (!target.hasInterface) {
            return nullptr;
        }
        return std::make_shared<TLibusbDevice>(target.vendorId, target.productId, target.interfaceClass,
                                               target.interfaceSubClass, target.nonblocking,
                                               target.readTimeoutMs, 3000, 8192, 8192, true);
    };
    return factory;
}

CommandDebugForm::CommandDebugForm(QWidget* parent)
    : QWidget(parent), ui(new Ui::CommandDebugForm), backlog(std::make_shared<std::string>()) {
    ui->setupUi(this);
    ui->timeoutSpinBox->setRange(1, 6000);
    // Until the first "设置" the printer's time-out is what the spin box shows.
    execTimeout = ui->timeoutSpinBox->value();
}

// The reader's lambda uses this object, and destroying a joinable std::thread terminates the
// program, so the thread is joined before any member goes. The destructor stands here because
// deleting ui needs the complete Ui type.
CommandDebugForm::~CommandDebugForm() {
    stopReading();
}

// With three or more parts the last but one is the build: "1.0-36-x" gives "36" and true. With
// fewer, the first part is taken, so "40" passes, while "v-40" yields "v", which is no number, and
// fails.
bool CommandDebugForm::buildSupportsDebug(const QString& serverVersion) {
    const QStringList parts = serverVersion.split(QLatin1Char('-'));
    const QString build = parts.size() >= 3 ? parts.at(parts.size() - 2) : parts.first();
    bool number = false;
    const int value = build.toInt(&number, 10);
    return number && value >= 36;
}

// The choice looks for the words anywhere in the raw text, "output" first, and only then parses
// it. Text that holds one of them but is no JSON object gives an empty string; "data error" is
// left for text with neither. Reading through c_str ends the payload at its first zero byte.
QString CommandDebugForm::replyText(const std::string& payload) {
    const QString text = QString::fromUtf8(payload.c_str());
    const auto member = [&text](const char* key, const QString& prefix) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return QString();
        }
        return prefix + pages::scalarText(document.object().value(QLatin1String(key)));
    };
    if (text.contains(QLatin1String("output"))) {
        return member("output", QString());
    }
    if (text.contains(QLatin1String("result"))) {
        return member("result", QStringLiteral("result = "));
    }
    return QStringLiteral("data error");
}

void CommandDebugForm::log(const QString& text) {
    qv::appendPlainParagraph(ui->recvCommandTextEdit, text);
}

void CommandDebugForm::logLater(const QString& text) {
    // The form is the call's context object, so calls still queued when it is destroyed are
    // dropped rather than run on a dead widget.
    QMetaObject::invokeMethod(
        this, [this, text] { log(text); }, Qt::QueuedConnection);
}

void CommandDebugForm::initMode() {
    SystemFacade facade(pages::session());
    const int version = facade.getVersion();
    // A positive version result is an error code with its own text, a negative one a USB failure;
    // only 0 goes on to the mode query.
    if (version > 0) {
        ui->MessageLabel->setText(qv::GlobalError::resultString(version));
        return;
    }
    if (version < 0) {
        ui->MessageLabel->setText(tr("USB通信错误，请重新登录"));
        return;
    }
    if (!buildSupportsDebug(serverVersionText)) {
        ui->MessageLabel->setText(tr("服务端版本号过低，不支持调试模式，请退出"));
        return;
    }
    std::string options;
    if (facade.getOption(pages::token(), {QStringLiteral("debugMode")}, options) != 0) {
        return;
    }
    bool ok = false;
    const QJsonObject object = pages::jsonObject(QByteArray::fromStdString(options), &ok);
    if (!ok) {
        return;
    }
    const QString mode = object.value(QLatin1String("debugMode")).toString();
    if (mode == QLatin1String("debug")) {
        // setChecked emits no clicked signal, so the slot does not run and the channel and reader
        // are started here. The printer is already in debug mode, so no option is written.
        ui->manageRadioButton->setChecked(false);
        ui->debugRadioButton->setChecked(true);
        openUsb();
        initReadThread();
    } else if (mode == QLatin1String("manage")) {
        ui->debugRadioButton->setChecked(false);
        ui->manageRadioButton->setChecked(true);
    } else {
        ui->MessageLabel->setText(tr("服务端模式未知，请退出重试"));
    }
}

void CommandDebugForm::on_debugRadioButton_clicked() {
    // One channel and one reader at most: a second click while reading changes nothing.
    if (reading) {
        return;
    }
    int code = 0;
    {
        // The facade's scope ends before openUsb clears the login's connectors.
        SystemFacade facade(pages::session());
        code = facade.setOption(pages::token(), {{QStringLiteral("debugMode"), QStringLiteral("debug")}});
    }
    const QString title = tr("调试模式设置");
    if (code != 0) {
        if (code == -1) {
            // The printer may have changed its mode or not.
            pages::clearChoice(ui->debugRadioButton, ui->manageRadioButton);
        } else {
            // Refused: the printer stays in manage mode, and so do the buttons.
            ui->manageRadioButton->setChecked(true);
        }
        qv::showShellMessage(this, QMessageBox::Critical, title, pages::writeFailureText(code));
        return;
    }
    qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(code));
    openUsb();
    initReadThread();
}

void CommandDebugForm::openUsb() {
    // The reader must be gone before transport and backlog are replaced below.
    stopReading();
    DebugUsbTarget target;
    const QSharedPointer<LoginContext> context = pages::session();
    if (context) {
        const UsbDeviceInfo device = context->usbDevice();
        // The ids are hexadecimal text, so "1a2b" becomes 6699; text that does not parse becomes
        // 0.
        target.vendorId = static_cast<uint16_t>(device.vid().toUInt(nullptr, 16));
        target.productId = static_cast<uint16_t>(device.pid().toUInt(nullptr, 16));
        const QList<UsbChannel> channels = device.channels();
        if (!channels.isEmpty()) {
            target.hasInterface = true;
            target.interfaceClass = channels.last().interfaceClass;
            target.interfaceSubClass = channels.last().interfaceSubClass;
        }
        target.nonblocking = device.isNonblocking();
    }
    // The read waits ten seconds longer than a command may run: a time-out of 1 gives 11000 ms.
    // The spin box's upper limit of 6000 gives 6010000 ms, which still fits the int cast below.
    target.readTimeoutMs = static_cast<uint32_t>(execTimeout) * 1000 + 10000;
    transport.reset();
    backlog = std::make_shared<std::string>();
    const std::shared_ptr<UsbDevice> device = deviceFactory()(target);
    if (!device) {
        ui->MessageLabel->setText(tr("usb打开失败，请退出！") + tr("没有可用的USB接口"));
        return;
    }
    auto socket = std::make_shared<TNonblockingUsbSocket>(device, static_cast<int>(target.readTimeoutMs),
                                                          3000, 4194304);
    // The project's buffered layer: its close ends the USB link even when the last flush fails.
    transport = std::make_shared<TReopenableBufferedTransport>(socket, 8192, 8192);
    // Up to twelve attempts with a one-second sleep between them, so a printer that never opens
    // holds the calling thread for at least eleven seconds. After the last failure transport stays
    // set but closed, which is why the slots ask channelOpen and not just for a pointer.
    for (int attempt = 1; attempt <= 12; ++attempt) {
        if (context) {
            context->clearConnectors();
        }
        try {
            transport->open();
            return;
        } catch (const TTransportException& error) {
            if (attempt == 12) {
                ui->MessageLabel->setText(tr("usb打开失败，请退出！") + QString::fromUtf8(error.what()));
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

void CommandDebugForm::initReadThread() {
    // Assigning to a std::thread that is still joinable would terminate the program, so an
    // unjoined reader is kept.
    if (readThread.joinable()) {
        return;
    }
    // Set before the thread starts; otherwise its loop could see false and end at once.
    reading = true;
    readThread = std::thread([this] {
        // Linux allows 15 characters in a thread name; a longer one is refused and not cut.
        pthread_setname_np(pthread_self(), "usbReadThread");
        while (reading) {
            // The local copy keeps the transport alive for the whole pass.
            const std::shared_ptr<apache::thrift::transport::TTransport> channel = transport;
            if (channel) {
                DebugPacket packet(channel, backlog);
                try {
                    if (packet.read()) {
                        logLater(QStringLiteral("============recv %1===============\n").arg(packet.param()) +
                                 replyText(packet.payload()) + QStringLiteral("\n"));
                    }
                } catch (const std::exception& error) {
                    // A failed read is shown and the loop goes on, so one error does not end the
                    // reader.
                    const QString text = QString::fromUtf8(error.what());
                    if (!text.isEmpty()) {
                        logLater(text + QStringLiteral("\n"));
                    }
                }
            }
            // At most one reply a second; the pause ends early when reading stops.
            for (int i = 0; i < 100 && reading; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
}

// Works without a running reader too. The flag cuts the reader's pause short, but a read under way
// has to return or throw before join does, so the caller can be blocked for that long.
void CommandDebugForm::stopReading() {
    reading = false;
    if (readThread.joinable()) {
        readThread.join();
    }
}

bool CommandDebugForm::channelOpen() const {
    return transport && transport->isOpen();
}

bool CommandDebugForm::send(uint16_t command, const std::string& payload) {
    if (!channelOpen()) {
        ui->MessageLabel->setText(tr("调试通道未打开，请先开启调试模式"));
        return false;
    }
    // The number is used up even if the write then fails, but not when the channel is closed.
    // Callers log sendCount just before calling, so their heading shows the number this packet
    // carries: the first is 1, and the count is then 2.
    const uint32_t param = static_cast<uint32_t>(sendCount++);
    try {
        DebugPacket(transport, backlog).write(command, param, payload);
        return true;
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        if (!text.isEmpty()) {
            log(text);
        }
        return false;
    }
}

void CommandDebugForm::on_manageRadioButton_clicked() {
    if (!reading) {
        return;
    }
    // The reader ends before the switch is sent, so it no longer reads from the channel that is
    // closed below.
    stopReading();
    if (!channelOpen()) {
        return;
    }
    log(QStringLiteral("============send %1===============\n").arg(sendCount) +
        QStringLiteral("change to manage mode"));
    if (send(1, compact(QJsonObject{{"value", QStringLiteral("manage")}}))) {
        log(QStringLiteral("changed success"));
        transport->close();
    }
    log(QStringLiteral("\n"));
}

void CommandDebugForm::on_setTimeoutButton_clicked() {
    // Taken in any mode: the next channel's read time-out follows it.
    execTimeout = ui->timeoutSpinBox->value();
    if (!channelOpen()) {
        ui->MessageLabel->setText(tr("调试通道未打开，请先开启调试模式"));
        return;
    }
    log(QStringLiteral("============send %1===============\n").arg(sendCount) +
        QStringLiteral("set exec timeout : ") + QString::number(execTimeout));
    send(2, compact(QJsonObject{{"timeout", execTimeout}}));
    log(QStringLiteral("\n"));
}

void CommandDebugForm::on_execButton_clicked() {
    if (!channelOpen()) {
        ui->MessageLabel->setText(tr("调试通道未打开，请先开启调试模式"));
        return;
    }
    // "a|| ||b" gives "a", " " and "b": two packets, with "empty command" logged between them. An
    // empty line still gives one empty part and so one such message.
    const QStringList parts = ui->sendCommandLineEdit->text().split(QStringLiteral("||"), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        // Blanks are removed from a copy only; the part is sent exactly as typed.
        if (QString(part).remove(QLatin1Char(' ')).isEmpty()) {
            log(QStringLiteral("empty command\n"));
            continue;
        }
        log(QStringLiteral("============send %1===============\n").arg(sendCount));
        log(part);
        // The result is not checked, so a part that fails to send does not hold back the ones
        // after it.
        send(3, compact(QJsonObject{{"command", part}}));
        log(QStringLiteral("\n"));
    }
}

void CommandDebugForm::on_clearButton_clicked() {
    ui->recvCommandTextEdit->clear();
}

void CommandDebugForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Acts as a click on the button, so a disabled button ignores the key as well.
        ui->execButton->click();
    }
    QWidget::keyPressEvent(event);
}

void CommandDebugForm::closeEvent(QCloseEvent* event) {
    // click runs the slot before it returns, so the reader is joined and the switch to manage mode
    // attempted while the event loop still runs. If nothing is being read, the slot returns at
    // once.
    ui->manageRadioButton->click();
    QWidget::closeEvent(event);
    // Closing this window ends the whole application's event loop, not just the form.
    QCoreApplication::quit();
}
