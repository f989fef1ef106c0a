/*
 * Runs the form that gives a printer its identity. Edits of the code derive model, address and
 * package through rules_ and show them; the execute button derives them again and enters
 * writeIdentity. That goes through server version, package check, upload, identity request and
 * closing command, and ends with a comparison of versions. The controller's start calls run
 * through runWithProgress, whose ProgressOutcome decides whether the next step may begin. Until
 * the identity request a stop leaves the printer's identity unwritten; from there on the messages
 * tell how far the printer got.
 */
#include "DeviceInfoInput.h"

#include "ui_DeviceInfoInput.h"

#include "Controler.h"
#include "DeviceLink.h"
#include "PackageCheck.h"
#include "ProgressRun.h"
#include "ToolConfig.h"
#include "ToolMessageBoxes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <functional>

#include "widgets/MessageBoxes.h"

namespace {

const char* const kAppUuid = "5C2E8A41-0D7B-4F93-A6E2-1B94C07D3E58";
constexpr int kPathLabelLength = 52;
// showVersionResult shows its closing entries 16 to 18 only when at least this many messages are
// loaded.
constexpr int kMinimumMessages = 19;

QString clockText() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

// Applied to both the printer's and the package's version before they are compared, so the two
// stay comparable. The parameter is a copy because replace changes the text in place.
QString shownVersion(QString version) {
    return version.replace(QLatin1String("firmware:"),
                           QCoreApplication::translate("DeviceInfoInput", "固件版本号："));
}

} // namespace

// Stops after six pairs and drops an odd last character: "aabbc" gives "aa:bb", and an empty text
// stays empty.
QString macWithColons(const QString& mac) {
    QStringList pairs;
    for (int at = 0; at + 2 <= mac.size() && pairs.size() < 6; at += 2) {
        pairs.append(mac.mid(at, 2));
    }
    return pairs.join(QLatin1Char(':'));
}

QString factorySetConfigRequest(const QString& uid, const QString& mac, const DeviceConfig& derived,
                                const QString& configFile, const QDateTime& now) {
    QJsonObject identity;
    identity.insert(QStringLiteral("uid"), uid);
    identity.insert(QStringLiteral("appUuid"), QLatin1String(kAppUuid));
    identity.insert(QStringLiteral("mac"), macWithColons(mac));
    identity.insert(QStringLiteral("usbName"), derived.provider + QLatin1Char(' ') + derived.model);
    identity.insert(QStringLiteral("ip"), derived.ipAddress);
    identity.insert(QStringLiteral("mask"), derived.mask);
    identity.insert(QStringLiteral("gateWay"), derived.gateway);
    identity.insert(QStringLiteral("model"), derived.model);
    // The conversion matters because callers pass local time: 10:00 at UTC+8 goes out as 02:00:00.
    identity.insert(QStringLiteral("time"), now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // A package that names no configuration entry falls back to this fixed path.
    identity.insert(QStringLiteral("configFile"),
                    configFile.isEmpty() ? QStringLiteral("upload/commands/config.sh") : configFile);
    // The comparison is exact and case-sensitive, so the names in the Model table of config.json
    // must be spelled just like these for eth0 to be chosen.
    const bool onboard =
        derived.model == QLatin1String("TX4460dn") || derived.model == QLatin1String("TW4462dn");
    identity.insert(QStringLiteral("externalInterface"),
                    onboard ? QStringLiteral("eth0") : QStringLiteral("eth1"));
    QJsonObject root;
    root.insert(QStringLiteral("factorySetConfig"), identity);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// The series is read once and fixes the rules object for the life of the form, while the tables
// behind it are read again at each derivation. An unreadable config.json leaves the series empty,
// which selects the TX rules.
DeviceInfoInput::DeviceInfoInput(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::DeviceInfoInput>()), messages_(tr("信息写入")) {
    // setupUi also connects the on_<object>_<signal> slots by name. Renaming a widget or a slot on
    // one side only breaks that link without a compile error.
    ui->setupUi(this);
    const ReadConfig rules;
    series_ = rules.series();
    if (series_ == QLatin1String("TV")) {
        rules_ = std::make_unique<TVGetDeviceConfig>();
    } else {
        rules_ = std::make_unique<TXGetDeviceConfig>();
    }
    // The line edit is the validator's parent and deletes it.
    ui->macLineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(rules.macRegExp()), ui->macLineEdit));
    // Without input methods the keys reach the two fields directly, not through a composition
    // window.
    ui->uidLineEdit->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui->macLineEdit->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui->labelUICError->hide();
    ui->labelMacError->hide();
    // The timer is only connected here; it starts with the first code that passes the rules.
    connect(&clock_, &QTimer::timeout, this, [this] { ui->timeLabel->setText(clockText()); });
    ui->uidLineEdit->setFocus();
}

// Defined here, where Ui::DeviceInfoInput is a complete type, as the unique_ptr needs that to
// delete it.
DeviceInfoInput::~DeviceInfoInput() = default;

// click() does nothing on a disabled button, so Enter during a running write does not start a
// second one.
void DeviceInfoInput::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ui->executeCommandpushButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceInfoInput::debugLine(const QString& text) {
    qDebug().noquote() << "[" +
                              QDateTime::currentDateTime().toString(
                                  QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                              ", on_executeCommandpushButton_clicked]" + text;
}

// A path of 60 characters puts 52 on the first label and 8 on the second. For a shorter path mid
// gives an empty text, which clears the second label.
void DeviceInfoInput::showPackagePath(const QString& path) {
    ui->pathLabel->setText(path.left(kPathLabelLength));
    ui->label_path_part->setText(path.mid(kPathLabelLength));
}

// Shared by typing and writing, so both judge a code by the same rules. config is overwritten on
// failure too, with result telling the reason.
int DeviceInfoInput::derive(bool withMessage, DeviceConfig& config) {
    config = rules_->getDeviceConfig(ui->uidLineEdit->text());
    if (config.result != 0) {
        if (withMessage) {
            messages_.warning(this, config.result);
        } else {
            ui->labelUICError->setText(messages_.text(config.result));
            ui->labelUICError->show();
        }
        return config.result;
    }
    ui->labelUICError->hide();
    return 0;
}

// Runs on each change of the text, also when the reset clears it. A failed derivation leaves the
// labels as they were; a short code that passes shows an empty model.
void DeviceInfoInput::on_uidLineEdit_textChanged(const QString&) {
    DeviceConfig config;
    if (derive(false, config) != 0) {
        return;
    }
    ui->modelLabel->setText(config.model);
    ui->IPLabel->setText(config.ipAddress);
    ui->usbNameLabel->setText(config.provider + QLatin1Char(' ') + config.model);
    showPackagePath(config.packagePath);
    // Restarting an active timer at each key would keep pushing its next tick back.
    if (!clock_.isActive()) {
        ui->timeLabel->setText(clockText());
        clock_.start(1000);
    }
}

// True means that nothing speaks against the MAC so far: the TV series has no prefix rule, and
// fewer than six characters cannot be judged yet. The prefix is compared in upper case,
// "aabbcc112233" as "AABBCC", so the mackey entries of config.json must be in upper case.
bool DeviceInfoInput::checkMac(const QString& text, bool withMessage) {
    if (series_ == QLatin1String("TV")) {
        return true;
    }
    const QString mac = text.toUpper();
    if (mac.size() < 6) {
        return true;
    }
    if (ReadConfig().macKeys().contains(mac.left(6))) {
        ui->labelMacError->hide();
        return true;
    }
    if (withMessage) {
        messages_.warning(this, 35);
    } else {
        ui->labelMacError->setText(messages_.text(35));
        ui->labelMacError->show();
    }
    return false;
}

void DeviceInfoInput::on_macLineEdit_textChanged(const QString& text) {
    checkMac(text, false);
    // Twelve characters are a whole MAC without separators, so the focus moves on even when the
    // prefix was refused; writeIdentity checks it again.
    if (text.size() == 12) {
        focusNextChild();
    }
}

// The order counts: clearing the code field triggers on_uidLineEdit_textChanged, which refills the
// labels and may start the clock. Setting the labels and stopping the clock must therefore come
// after it.
void DeviceInfoInput::on_resetPushButton_clicked() {
    ui->uidLineEdit->clear();
    ui->macLineEdit->clear();
    showPackagePath(QString());
    for (QLabel* label : {ui->modelLabel, ui->IPLabel, ui->usbNameLabel, ui->timeLabel}) {
        label->setText(tr("未知"));
    }
    clock_.stop();
    ui->uidLineEdit->setFocus();
}

void DeviceInfoInput::setButtonsEnabled(bool enabled) {
    ui->executeCommandpushButton->setEnabled(enabled);
    ui->resetPushButton->setEnabled(enabled);
}

// writeIdentity returns early in many places; switching the buttons around the call enables them
// again after each of those returns.
void DeviceInfoInput::on_executeCommandpushButton_clicked() {
    setButtonsEnabled(false);
    writeIdentity();
    setButtonsEnabled(true);
}

// Checks that need no printer come first, and each step returns on failure, so nothing is sent for
// an input that the form or the rules refuse.
void DeviceInfoInput::writeIdentity() {
    const QString uid = ui->uidLineEdit->text();
    const QString mac = ui->macLineEdit->text();
    if (uid.size() != 16) {
        messages_.warning(this, 19);
        return;
    }
    if (mac.size() != 12) {
        messages_.warning(this, 20);
        return;
    }
    if (!checkMac(mac, true)) {
        return;
    }
    DeviceConfig derived;
    // derive has already shown its reason, so no second message follows. For a code of this length
    // result 0 comes with a path in both rule sets.
    if (derive(true, derived) != 0 || derived.packagePath.isEmpty()) {
        return;
    }
    // Old connectors are dropped and the bus is scanned again, so the write does not rest on what
    // was plugged in earlier. An empty id after that means that no printer is recorded.
    refreshDeviceLink();
    Controler* controler = Controler::instance();
    if (DeviceLink::instance()->vidPid().isEmpty()) {
        messages_.warning(this, 46);
        return;
    }
    const QString packageFile = toolProgramDir() + QLatin1Char('/') + derived.packagePath;
    // Before the identity goes out a stop ends the write, whatever the printer then answered; only
    // the printer's own failure is told as one.
    const auto endedBeforeWriting = [this](const ProgressOutcome& outcome,
                                           const std::function<void()>& failed) {
        // A stopped call that the printer answered with a failure does not count as a stop here;
        // it falls through to failed().
        if (outcome.stopped && (outcome.carriedOut() || outcome.cutByStop())) {
            tellWriteStopped(tr("配置信息写入已停止，打印机未写入配置信息"));
            return true;
        }
        if (!outcome.carriedOut()) {
            failed();
            return true;
        }
        return false;
    };
    const ProgressOutcome version = runWithProgress(
        controler, &Controler::GetServerVersionProgress, [controler] { controler->startGetServerVersion(); },
        true);
    if (endedBeforeWriting(version, [this] { messages_.warning(this, 15); })) {
        return;
    }
    DeviceVersionInfo package;
    // Shared, so that the upload's lambda holds the checked package for as long as it may need its
    // path.
    std::shared_ptr<const CheckedPackage> checked;
    // A large package takes seconds to unpack and check: not on the window's thread.
    if (runInThreadWithProgress(QString(), [&] { return verifyPackage(packageFile, package, &checked); }) !=
        0) {
        messages_.warning(this, 29);
        return;
    }
    // Built after the check because configFile comes out of the package. The time sent is
    // therefore that of this point, before the upload.
    const QString request =
        factorySetConfigRequest(uid, mac, derived, package.configFile, QDateTime::currentDateTime());
    // The copy that was checked is the one uploaded.
    const ProgressOutcome upload = runWithProgress(
        controler, &Controler::UploadProgress,
        [controler, checked] { controler->startUpload(checked->path()); }, true);
    if (endedBeforeWriting(upload, [this, &upload] {
            // End -3 gets the same message as a failed version request and -2 one of its own;
            // other ends are told with the printer's code.
            if (upload.answeredEnd() == -3) {
                messages_.warning(this, 15);
            } else if (upload.answeredEnd() == -2) {
                messages_.warning(this, 36);
            } else {
                messages_.warning(this, 16, ToolMessages::codeText(upload.answeredCode()));
            }
        })) {
        return;
    }
    // Whether a writing call went through; else the write ends, told by what the printer did: also
    // after a stop its own end and code, as the stop waits for the call's end, and cutText when the
    // call was cut before an answer.
    const auto wentThrough = [this](const ProgressOutcome& outcome, const QString& cutText) {
        // Unlike endedBeforeWriting, success comes before the question of a stop: the printer has
        // acted by then, and the caller decides what a stop means for the next step.
        if (outcome.carriedOut()) {
            return true;
        }
        if (outcome.cutByStop()) {
            tellWriteStopped(cutText);
        } else if (outcome.answeredEnd() == -3) {
            messages_.warning(this, 15);
        } else {
            messages_.warning(this, 21, ToolMessages::codeText(outcome.answeredCode()));
        }
        return false;
    };
    const ProgressOutcome written = runWithProgress(
        controler, &Controler::ExcuteSetConfigProgress,
        [controler, request] { controler->startSetConfig(request); }, false);
    if (!wentThrough(written, tr("配置信息写入已停止，打印机是否已写入配置信息未知"))) {
        return;
    }
    // The printer wrote the identity; the user's stop keeps the closing command from going out.
    if (written.stopped) {
        tellWriteStopped(tr("配置信息已写入，写入已停止，更新命令未执行"));
        return;
    }
    debugLine(QStringLiteral("cmd start..."));
    // A closing command that the printer carried out after a stop is done as any other.
    const ProgressOutcome command = runWithProgress(
        controler, &Controler::ExcuteCmdProgress,
        [controler] { controler->startCmd(QStringLiteral("null")); }, false);
    if (!wentThrough(command, tr("配置信息已写入，更新命令已停止，打印机是否已执行更新未知"))) {
        return;
    }
    // The form is emptied for the next printer before the result is shown. package is a local, so
    // its version outlasts the reset.
    on_resetPushButton_clicked();
    showVersionResult(package.oneRom);
    debugLine(QStringLiteral("cmd end..."));
}

void DeviceInfoInput::tellWriteStopped(const QString& text) {
    showWarningBox(this, tr("信息写入"), text, QMessageBox::Ok);
}

// Comes after the identity is written, so a failed read is told with message 22 but does not end
// the method: the closing message still follows.
void DeviceInfoInput::showVersionResult(const QString& packageVersion) {
    Controler* controler = Controler::instance();
    // Behind its dialog, away from the window's thread, as every read of the printer.
    const ProgressOutcome read = runWithProgress(
        controler, &Controler::GetDeviceInfoProgress,
        [controler] { controler->startGetDeviceInfo({QStringLiteral("oneRom")}); }, true);
    // Also a stopped read shows what the printer answered: the stop waited for it.
    const bool versionRead = read.carriedOut();
    // Without a successful read an empty record is used, so data the controller may hold from an
    // earlier read is not taken for this printer's version.
    const DeviceVersionInfo printer = versionRead ? controler->deviceVersionInfo() : DeviceVersionInfo();
    if (!versionRead && !read.cutByStop()) {
        messages_.warning(this, 22);
    }
    if (messages_.count() < kMinimumMessages) {
        qv::MessageBoxRequest request;
        request.icon = QMessageBox::Information;
        request.parent = this;
        request.title = tr("信息写入");
        request.text = tr("config.ini配置文件异常");
        request.buttons = QStringList{tr("确定")};
        qv::MessageBoxes::show(request);
        return;
    }
    const QString server = DeviceLink::instance()->serverVersion();
    // A read cut by the user's stop: the identity is written, and there is no version of the
    // printer's to compare.
    if (read.cutByStop()) {
        messages_.information(this, 18, tr("\n服务版本: ") + server);
        return;
    }
    const QString printerVersion = shownVersion(printer.oneRom);
    const QString packageShown = shownVersion(packageVersion);
    QString text;
    int entry = 0;
    // Equal texts give entry 17 with the server version alone. After a failed read the printer's
    // version is empty, so a package with a version ends in entry 16, which also names that
    // version.
    if (printerVersion == packageShown) {
        entry = 17;
        text = tr("\n服务版本: ") + server;
    } else {
        entry = 16;
        text = tr("\npkg版本: ") + packageShown + tr("\n服务版本: ") + server;
    }
    messages_.information(this, entry, text);
}
