#include "LoginDialog.h"

#include "ui_LoginDialog.h"

#include "AddressCheck.h"
#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "GuardedFile.h"
#include "LoginContext.h"
#include "OpenServer.h"
#include "QIPLineEdit.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SharedFileMode.h"
#include "ShellMessage.h"
#include "StartupSettings.h"
#include "SupportedModel.h"
#include "SystemFacade.h"
#include "UsbDeviceInfo.h"
#include "UsbIds.h"
#include "Utils.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString entryText(const UsbDeviceInfo& device) {
    return device.displayName() + QLatin1Char('(') + device.serialNumber() + QLatin1Char(')');
}

QSharedPointer<LoginContext> session() {
    return SetwrightApp::session();
}

// Every administrator of this computer shares the history, as the local databases are shared; it is
// replaced whole by a rename, which a file another user left behind does not stop. Empty on success,
// else what failed.
QString replaceSharedFile(const QString& path, const QByteArray& content) {
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        return file.errorString();
    }
    if (!shareWithFolderGroup(file.handle(), QFile::encodeName(QFileInfo(path).absolutePath()).constData()) ||
        file.write(content) != content.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        return file.error() != QFileDevice::NoError ? file.errorString()
                                                    : QString::fromLocal8Bit(strerror(errno));
    }
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        return QString::fromLocal8Bit(strerror(errno));
    }
    file.setAutoRemove(false);
    return QString();
}

} // namespace

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent), ui(new Ui::LoginDialog) {
    ui->setupUi(this);
    resize(632, 368);
    setFixedSize(632, 368);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    addressEdit = new QIPLineEdit(ui->comboBox_printIP);
    ui->comboBox_printIP->setLineEdit(addressEdit);
    // Typing goes to the octets, never to the combo box's own text; Tab walks the form in reading
    // order, past the address's further octets.
    ui->comboBox_printIP->setFocusProxy(addressEdit->firstOctet());
    setTabOrder(ui->radioBtn_net, ui->radioBtn_usb);
    setTabOrder(ui->radioBtn_usb, addressEdit->firstOctet());
    setTabOrder(addressEdit->firstOctet(), ui->comboBox_usb);
    setTabOrder(ui->comboBox_usb, ui->lineEdit_user);
    setTabOrder(ui->lineEdit_user, ui->pushButton_login);
    ui->label_usb->hide();
    ui->comboBox_usb->hide();
    ui->comboBox_usb->setEditable(false);

    connect(ui->pushButton_login, &QPushButton::clicked, this, &LoginDialog::onLoginbuttonClicked);
    connect(ui->comboBox_usb, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &LoginDialog::onUsbComboBoxIndexChanged);
    connect(ui->comboBox_printIP, &QComboBox::currentTextChanged, this,
            &LoginDialog::on_comboBox_printIP_CurrentTextChanged);
    connect(ui->radioBtn_net, &QRadioButton::toggled, this, &LoginDialog::radioBtnSlotNet);
    connect(ui->radioBtn_usb, &QRadioButton::toggled, this, &LoginDialog::radioBtnSlotUsb);
    qDebug() << "init login";

    const QString osUser = currentUserName();
    if (osUser == QLatin1String("root") || osUser == QLatin1String("secadm") ||
        osUser == QLatin1String("auditadm")) {
        ui->lineEdit_user->setText(osUser);
        ui->lineEdit_user->setEnabled(false);
    }
    const int radioWidth = osUser == QLatin1String("secadm") ? 70 : 90;
    ui->radioBtn_net->setMinimumWidth(radioWidth);
    ui->radioBtn_usb->setMinimumWidth(radioWidth);

    session()->setConnectMode(LoginContext::kNetworkMode);
    readModels(configFilePath());

    usbMonitorThread = std::thread([this] { usbMonitorLoop(); });
    pthread_setname_np(usbMonitorThread.native_handle(), "usbMonitor");
    connect(this, &LoginDialog::usbDevicesUpdate, this, &LoginDialog::onUsbDevicesUpdate);
}

// The history is written by the logins that succeed, not here: a program closed without a login
// has nothing new to keep.
LoginDialog::~LoginDialog() {
    {
        std::lock_guard<std::mutex> hold(sleepMutex);
        stopMonitor = true;
    }
    sleepCondition.notify_all();
    if (usbMonitorThread.joinable()) {
        usbMonitorThread.join();
    }
    qDebug() << "~LoginDialog";
    delete ui;
}

QString LoginDialog::printerIpFilePath() {
    return dataFolderPath() + QStringLiteral("PrinterIP.txt");
}

void LoginDialog::reloadForm() {
    loadPrinterIP();
    const QSharedPointer<LoginContext> context = session();
    const QString host = context->host();
    if (host.isEmpty()) {
        if (ui->comboBox_printIP->count() > 0) {
            // The list was filled quietly, so entry 0 is current already and selecting it says
            // nothing: hand its text to the address field as a choice would.
            ui->comboBox_printIP->setCurrentIndex(0);
            on_comboBox_printIP_CurrentTextChanged(ui->comboBox_printIP->itemText(0));
        } else {
            ui->comboBox_printIP->setCurrentText(QString());
        }
    } else {
        ui->comboBox_printIP->setCurrentText(host);
        if (validateIp(host) == 10000) {
            addressEdit->setText(host);
        }
    }
    const int mode = context->connectMode();
    if (mode == LoginContext::kUsbMode) {
        ui->radioBtn_usb->setChecked(true);
    } else {
        ui->radioBtn_net->setChecked(true);
    }
    setControlsEnabled(true);
    if (mode == LoginContext::kUsbMode) {
        usbPrinterLock.unlock();
        scanUsb = true;
        ui->comboBox_usb->setFocus(Qt::OtherFocusReason);
    } else {
        // What is typed first is the printer's address, over the one shown.
        addressEdit->enterField();
    }
}

void LoginDialog::setControlsEnabled(bool enabled) {
    const std::array<QWidget*, 3> controls{ui->pushButton_login, ui->radioBtn_net, ui->radioBtn_usb};
    QWidget* focused = focusWidget();
    if (!enabled && std::find(controls.begin(), controls.end(), focused) != controls.end()) {
        // A disabled control would hand the focus on as Tab does, into the address field, which then
        // selects its text and takes Return for its completion: the dialog holds the keyboard
        // meanwhile, and the control has it back once the attempt is over.
        focusDuringAttempt = focused;
        setFocus(Qt::OtherFocusReason);
    }
    for (QWidget* control : controls) {
        control->setEnabled(enabled);
    }
    if (enabled && focusDuringAttempt) {
        if (focused == nullptr || focused == this) {
            focusDuringAttempt->setFocus(Qt::OtherFocusReason);
        }
        focusDuringAttempt.clear();
    }
}

void LoginDialog::radioBtnSlotNet(bool checked) {
    if (!checked) {
        return;
    }
    ui->label_ip->show();
    ui->comboBox_printIP->show();
    ui->label_usb->hide();
    ui->comboBox_usb->hide();
    ui->comboBox_printIP->setEnabled(true);
    ui->comboBox_usb->setEnabled(true);
    ui->pushButton_login->setEnabled(true);
    session()->setConnectMode(LoginContext::kNetworkMode);
    ui->comboBox_usb->clear();
}

void LoginDialog::radioBtnSlotUsb(bool checked) {
    scanUsb = checked;
    if (!checked) {
        return;
    }
    ui->label_usb->show();
    ui->comboBox_usb->show();
    ui->label_ip->hide();
    ui->comboBox_printIP->hide();
    ui->comboBox_printIP->setEnabled(true);
    ui->comboBox_usb->setEnabled(true);
    ui->pushButton_login->setEnabled(false);
    session()->setConnectMode(LoginContext::kUsbMode);
    ui->comboBox_usb->setMinimumWidth(400);
    sleepCondition.notify_all();
}

// Only an address chosen from the history fills the octets: any other text of the combo box
// (typing that reached it) is no address and no reason for a box; the address is checked at 登 录.
void LoginDialog::on_comboBox_printIP_CurrentTextChanged(QString text) {
    if (session()->connectMode() == LoginContext::kNetworkMode && validateIp(text) == 10000) {
        addressEdit->setText(text);
    }
}

// A USB login has no address: the empty editor's text would land in the history.
void LoginDialog::rememberPrinterAddress(const LoginContext& context) {
    if (context.connectMode() == LoginContext::kUsbMode) {
        return;
    }
    addPrinterIP(context.host());
    savePrinterIP();
}

void LoginDialog::addPrinterIP(const QString& ip) {
    const int index = ui->comboBox_printIP->findText(ip, Qt::MatchExactly | Qt::MatchCaseSensitive);
    qDebug() << "addPrinterIP" << index;
    const QSignalBlocker quiet(ui->comboBox_printIP);
    if (index != 0) {
        if (index > 0) {
            ui->comboBox_printIP->removeItem(index);
        }
        ui->comboBox_printIP->insertItem(0, ip);
    }
    ui->comboBox_printIP->setCurrentIndex(0);
}

void LoginDialog::loadPrinterIP() {
    // Any user of the data folder's group can put something else at the name (a pipe, a link, a
    // huge file): that is refused with a log line, and the dialog goes on without a history.
    QByteArray text;
    if (!qv::readGuardedFile(printerIpFilePath(), kMaxHistoryBytes, qv::FileTrust::FolderGroup, text)) {
        return;
    }
    const QSignalBlocker quiet(ui->comboBox_printIP);
    ui->comboBox_printIP->clear();
    int taken = 0;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size() && taken < kMaxAddresses; ++i) {
        QString line = QString::fromLatin1(lines.at(i)).trimmed();
        if (validateIp(line) != 10000 ||
            ui->comboBox_printIP->findText(line, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
            continue;
        }
        ui->comboBox_printIP->addItem(line);
        ++taken;
    }
    if (ui->comboBox_printIP->count() == 0) {
        ui->comboBox_printIP->addItem(QString());
    }
}

void LoginDialog::savePrinterIP() {
    QByteArray text;
    for (int i = 0; i < ui->comboBox_printIP->count(); ++i) {
        const QString entry = ui->comboBox_printIP->itemText(i);
        if (validateIp(entry) == 10000) {
            text += entry.toLatin1() + '\n';
        }
    }
    const QString path = printerIpFilePath();
    const QString failure = replaceSharedFile(path, text);
    if (!failure.isEmpty()) {
        qWarning() << "address history not saved:" << path << failure;
    }
}

int LoginDialog::validateIp(const QString& text) {
    return isIpv4Address(text) ? 10000 : -10000;
}

void LoginDialog::usbMonitorLoop() {
    QList<QPair<QString, QString>> ids;
    for (const SupportedModel& model : supportedModels()) {
        ids.append(qMakePair(model.vid(), model.pid()));
    }
    while (!stopMonitor) {
        if (scanUsb) {
            QMutexLocker hold(&scanMutex);
            scanUsbDevices(ids);
            emit usbDevicesUpdate();
        }
        std::unique_lock<std::mutex> hold(sleepMutex);
        sleepCondition.wait_for(hold, std::chrono::milliseconds(kUsbScanIntervalMs),
                                [this] { return stopMonitor.load(); });
    }
}

void LoginDialog::onUsbDevicesUpdate() {
    if (!scanUsb) {
        // A scan that ended after the press of 登 录 (or after a switch to the network) is out of
        // date, and clearing the connectors now would drop the link the login has just opened.
        return;
    }
    QStringList entries;
    int sel = -1;
    {
        QMutexLocker hold(&scanMutex);
        session()->clearConnectors();
        const QString current = ui->comboBox_usb->currentText();
        for (const UsbDeviceInfo& device : usbDevices()) {
            entries.append(entryText(device));
            if (entries.last() == current) {
                sel = entries.size() - 1;
            }
        }
    }
    {
        const QSignalBlocker quiet(ui->comboBox_usb);
        ui->comboBox_usb->clear();
        if (!entries.isEmpty()) {
            if (sel == -1) {
                sel = 0;
            }
            ui->comboBox_usb->addItems(entries);
            ui->comboBox_usb->setCurrentIndex(sel);
            ui->pushButton_login->setEnabled(true);
        } else {
            ui->pushButton_login->setEnabled(false);
        }
    }
    onUsbComboBoxIndexChanged(sel);
}

void LoginDialog::onUsbComboBoxIndexChanged(int index) {
    QMutexLocker hold(&scanMutex);
    if (index < 0) {
        selectedUsbText.clear();
        return;
    }
    const QString text = ui->comboBox_usb->itemText(index);
    if (text == selectedUsbText) {
        return;
    }
    selectedUsbText = text;
    qDebug().noquote() << "[" + QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz") +
                              ", onUsbComboBoxIndexChanged]"
                       << "clicked " << text;
    for (const UsbDeviceInfo& device : usbDevices()) {
        if (entryText(device) == selectedUsbText) {
            session()->setUsbDevice(device);
            break;
        }
    }
}

void LoginDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog's Escape only hides the dialog, which would leave a process without a window that
    // keeps the single-instance lock: Escape closes, as the close button does.
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoginDialog::closeEvent(QCloseEvent* event) {
    qDebug() << "LoginDialog closeEvent";
    QCoreApplication::quit();
    QDialog::closeEvent(event);
}

void LoginDialog::handleResult(int code) {
    qDebug()
        << "handleResult"
        << QStringLiteral("Error code: %1 errMsg: %2").arg(code).arg(qv::GlobalError::resultString(code));
    qv::showShellMessage(this, QMessageBox::Critical, tr("登录"), qv::GlobalError::resultString(code),
                         tr("确定"));
    ui->pushButton_login->setEnabled(true);
}

void LoginDialog::onLoginbuttonClicked() {
    const QString account = ui->lineEdit_user->text();
    const QSharedPointer<LoginContext> context = session();
    setControlsEnabled(false);
    QCoreApplication::processEvents();
    // Used and remembered as shown: a text outside the address form (010, which the resolver reads
    // as octal) is refused below.
    const QString address = addressEdit->text();
    if (!ui->radioBtn_usb->isChecked()) {
        if (validateIp(address) != 10000) {
            handleResult(-10000);
            setControlsEnabled(true);
            return;
        }
    } else if (ui->comboBox_usb->count() == 0) {
        setControlsEnabled(true);
        return;
    }
    if (account.isEmpty()) {
        handleResult(10006);
        setControlsEnabled(true);
        return;
    }
    if (account == QLatin1String("defaultUser")) {
        qv::showShellMessage(this, QMessageBox::Critical, tr("登录"), qv::GlobalError::rpcResultString(1),
                             tr("确定"));
        setControlsEnabled(true);
        return;
    }
    context->setUserName(account);
    context->setHost(address);
    if (context->connectMode() == LoginContext::kUsbMode) {
        scanUsb = false;
        const UsbDeviceInfo device = context->usbDevice();
        qDebug() << "channels:" << device.channels().size();
        qDebug() << "driver type::" << device.driverType();
        const bool needsLock =
            device.driverType() == 1 ||
            (device.driverType() == UsbDeviceInfo::kLibusbDriver && device.channels().size() == 1) ||
            device.pid() == UsbIds::kFirstInterfaceProductA ||
            device.pid() == UsbIds::kFirstInterfaceProductB;
        if (needsLock) {
            usbPrinterLock.setPort(UsbPrinterLock::kDefaultPort);
            if (usbPrinterLock.lock() != 0) {
                qDebug() << "lock this one channel device error!";
                qv::showShellMessage(nullptr, QMessageBox::Critical, tr("提示"),
                                     tr("请退出打印客户端然后登录此设备。"), tr("是"));
                reloadForm();
                return;
            }
        }
    }
    if (openServer == nullptr) {
        openServer = new OpenServer(this);
        connect(openServer, &OpenServer::finished, this, &LoginDialog::onConnectionTested);
        connect(openServer, &OpenServer::jobFailed, this, &LoginDialog::onConnectionFailed);
    }
    openServer->start();
}

void LoginDialog::onConnectionFailed() {
    qv::showShellMessage(this, QMessageBox::Critical, tr("登录"), connectionErrorText(), tr("确定"));
    reloadForm();
}

void LoginDialog::onConnectionTested() {
    if (!login()) {
        reloadForm();
    }
}

bool LoginDialog::login() {
    const QString account = ui->lineEdit_user->text();
    const QString password = passwordDigest(builtInAccounts().value(account));
    const QSharedPointer<LoginContext> context = session();
    context->setUserName(account);
    SystemFacade::resetProtocolVersion();
    UserFacade user(context);
    // The call runs away from the window, which goes on painting meanwhile.
    const qv::CallWindow from(this);
    const int code = user.login(account, password, QString());
    if (code < 0) {
        // No answer: say so rather than return to the form without a word.
        context->clearConnectors();
        qv::showShellMessage(this, QMessageBox::Critical, tr("登录"), connectionErrorText(), tr("确定"));
        return false;
    }
    const QString message = qv::GlobalError::rpcResultString(code);
    QString detail;
    if (context->connectMode() == LoginContext::kUsbMode) {
        detail = account + QStringLiteral(" USB:") + entryText(context->usbDevice());
    } else {
        detail = account + QStringLiteral(" IP:") + context->host();
    }
    context->setDeviceMac(QString());
    SetwrightApp* app = SetwrightApp::instance();
    if (app != nullptr) {
        app->recordOperation("login", code, detail);
    }
    qDebug() << "Login code:" << code;
    if (code == 0) {
        context->setToken(user.token);
        rememberPrinterAddress(*context);
        hide();
        if (app != nullptr) {
            app->restartIdleLock();
            emit app->logged();
        }
        return true;
    }
    if (code == 10002 || code == 10003) {
        context->setToken(user.token);
        rememberPrinterAddress(*context);
        if (app != nullptr) {
            // The token lives while the password dialog is open: the idle lock runs as after any login.
            app->restartIdleLock();
            emit app->changePassword(QStringLiteral("LoginDialog"));
        }
        hide();
        qv::showShellMessage(this, QMessageBox::Information, tr("登录"), message, tr("确定"));
        return true;
    }
    reloadForm();
    qv::showShellMessage(this, QMessageBox::Critical, tr("登录"), message, tr("确定"));
    return false;
}
