#include "UpgradeTableWidget.h"

#include "ui_UpgradeTableWidget.h"

#include "Controler.h"
#include "DeviceLink.h"
#include "MainWindow.h"
#include "PackageCheck.h"
#include "ProgressRun.h"
#include "ToolConfig.h"
#include "ToolFileDialogs.h"
#include "ToolMessageBoxes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>

#include <map>

namespace {

// A package refused as unsafe or over a limit of config.ini.
constexpr int kPackageRefusedMessage = 49;

const QStringList& deviceTypeList() {
    static const QStringList types = {QStringLiteral("firmware"), QStringLiteral("safeServices"),
                                      QStringLiteral("cpu"),      QStringLiteral("kernel"),
                                      QStringLiteral("oneRom"),   QStringLiteral("model"),
                                      QStringLiteral("device")};
    return types;
}

// "firmware:2.9.2:20240301" shows "2.9.2"; a text without a colon shows whole.
QString firmwareVersionText(const QString& oneRom) {
    const QStringList parts = oneRom.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    return parts.size() >= 2 ? parts.at(1) : oneRom;
}

QString fileNamePart(const QString& name) {
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QTableWidgetItem* readOnlyItem(const QString& text) {
    auto* item = new QTableWidgetItem(text); // the table takes it
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

UpgradeTableWidget::UpgradeTableWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UpgradeTableWidget>()), messages_(tr("维护工具客户端")) {
    ui->setupUi(this);
    const TableSettings table = readTableSettings();
    QTableWidget* partitions = ui->PartitionTableWidget;
    partitions->setColumnCount(table.headerNames.size());
    QHeaderView* header = partitions->horizontalHeader();
    for (int i = 0; i < table.columnWidths.size() && i < partitions->columnCount(); ++i) {
        const int width = table.columnWidths.at(i);
        if (width > table.splitValue) {
            partitions->setColumnWidth(i, width);
        } else if (width >= QHeaderView::Interactive && width <= QHeaderView::ResizeToContents) {
            header->setSectionResizeMode(i, static_cast<QHeaderView::ResizeMode>(width));
        }
    }
    partitions->setHorizontalHeaderLabels(table.headerNames);
    header->setStyleSheet(table.headerColor);
    header->setSectionResizeMode(QHeaderView::Stretch);
    if (partitions->columnCount() > 0) {
        header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    }

    connect(ui->SelectFileButton, &QPushButton::clicked, this, &UpgradeTableWidget::slot_SelectFileClicked);
    connect(ui->UpgradeButton, &QPushButton::clicked, this, &UpgradeTableWidget::slot_UpgradeButtonClicked);
    connect(ui->ResetPushButton, &QPushButton::clicked, this, &UpgradeTableWidget::slot_ResetClicked);
    // The main window is never deleted, so the checked copy would outlive the program otherwise.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { package_.reset(); });
    readDeviceInfo();
}

UpgradeTableWidget::~UpgradeTableWidget() = default;

void UpgradeTableWidget::setStatus(int message) {
    if (statusLabel != nullptr) {
        statusLabel->setText(message < 0 ? QString() : messages_.text(message));
    }
}

void UpgradeTableWidget::showMessage(int index, const QString& extra) {
    messages_.warning(this, index, extra);
}

void UpgradeTableWidget::setPackagePath(const QString& path) {
    ui->FileLineEdit->setText(path);
    if (path.isEmpty()) {
        package_.reset();
    }
}

void UpgradeTableWidget::clearDeviceView() {
    ui->PartitionTableWidget->clearContents();
    ui->PartitionTableWidget->setRowCount(0);
    setPackagePath(QString());
    for (QLabel* label : {ui->ChipModelLabel, ui->KernelVersionLabel, ui->FirmwareVersionLabel,
                          ui->SafeServiceVersionLabel, ui->platformLabel}) {
        label->setText(QString());
        label->repaint();
    }
}

void UpgradeTableWidget::setButtonsEnabled(bool enabled) {
    for (QPushButton* button :
         {ui->fereshButton, ui->UpgradeButton, ui->ResetPushButton, ui->SelectFileButton}) {
        button->setEnabled(enabled);
        button->repaint();
    }
}

void UpgradeTableWidget::clearPackageColumn() {
    QTableWidget* partitions = ui->PartitionTableWidget;
    for (int row = 0; row < partitions->rowCount(); ++row) {
        if (QTableWidgetItem* item = partitions->item(row, 2)) {
            item->setText(QString());
        }
    }
}

void UpgradeTableWidget::showVersions(const DeviceVersionInfo& info) {
    ui->ChipModelLabel->setText(info.cpu);
    ui->KernelVersionLabel->setText(info.kernel);
    ui->FirmwareVersionLabel->setText(firmwareVersionText(info.oneRom));
    ui->SafeServiceVersionLabel->setText(info.safeServices);
    ui->platformLabel->setText(info.platform);
}

bool UpgradeTableWidget::readDeviceInfo() {
    Controler* controler = Controler::instance();
    if (DeviceLink::instance()->vidPid().isEmpty()) {
        return false;
    }
    const ProgressOutcome outcome = runWithProgress(
        controler, &Controler::GetDeviceInfoProgress,
        [controler] { controler->startGetDeviceInfo(deviceTypeList()); }, true);
    // Also a stopped read shows what the printer answered: the stop waited for it.
    if (!outcome.carriedOut()) {
        setStatus(8);
        return true;
    }
    const DeviceVersionInfo info = controler->deviceVersionInfo();
    if (info.cpu.isEmpty()) {
        setStatus(8);
        return true;
    }
    setStatus(9);
    showVersions(info);
    showPrinterPartitions(info, {});
    return true;
}

void UpgradeTableWidget::showPrinterPartitions(const DeviceVersionInfo& info,
                                               const QMap<QString, QString>& packageVersions) {
    QTableWidget* partitions = ui->PartitionTableWidget;
    partitions->clearContents();
    partitions->setRowCount(info.firmware.size());
    int row = 0;
    for (const FirmwarePartition& partition : info.firmware) {
        const QString key = fileNamePart(partition.name);
        partitions->setItem(row, 0, readOnlyItem(key));
        partitions->setItem(row, 1, readOnlyItem(partition.version));
        partitions->setItem(row, 2, readOnlyItem(packageVersions.value(key)));
        ++row;
    }
}

QMap<QString, QString> UpgradeTableWidget::packageColumn() const {
    const QTableWidget* partitions = ui->PartitionTableWidget;
    QMap<QString, QString> versions;
    for (int row = 0; row < partitions->rowCount(); ++row) {
        const QTableWidgetItem* name = partitions->item(row, 0);
        const QTableWidgetItem* version = partitions->item(row, 2);
        if (name != nullptr && version != nullptr) {
            versions.insert(name->text(), version->text());
        }
    }
    return versions;
}

void UpgradeTableWidget::refreshDevice() {
    Controler::resetInstance();
    setButtonsEnabled(false);
    refreshDeviceLink();
    Controler* controler = Controler::instance();
    if (DeviceLink::instance()->vidPid().isEmpty()) {
        setButtonsEnabled(true);
        showMessage(46);
        return;
    }
    clearDeviceView();
    const ProgressOutcome outcome = runWithProgress(
        controler, &Controler::GetServerVersionProgress, [controler] { controler->startGetServerVersion(); },
        true);
    // A stop waited for the read's end: what the printer answered is told as it is, and a stopped
    // refresh goes no further. A read cut before an answer is the user's own stop, and tells nothing.
    const int end = outcome.answeredEnd();
    if (outcome.carriedOut()) {
        if (!outcome.stopped && !readDeviceInfo()) {
            messages_.warning(this, 13);
        }
        if (!DeviceLink::instance()->serverVersion().contains(QLatin1String("FAC"))) {
            messages_.warning(this, 47);
        }
    } else if (!outcome.cutByStop()) {
        if (end == -3) {
            showMessage(45);
        } else if (end == -5) {
            showMessage(44);
        } else {
            showMessage(15, QString::number(outcome.result));
        }
    }
    setButtonsEnabled(true);
}

void UpgradeTableWidget::on_fereshButton_clicked() {
    refreshDevice();
}

void UpgradeTableWidget::slot_SelectFileClicked(bool) {
    const QStringList filter = readFileFilter();
    const QString chosen =
        ToolFileDialogs::getOpenFileName(this, filter.at(0), readSavedPackagePath(), filter.at(2));
    if (chosen.isEmpty()) {
        return;
    }
    const QString path = QFileInfo(chosen).absoluteFilePath();
    savePackagePath(path);
    setStatus(6);
    DeviceVersionInfo package;
    std::shared_ptr<const CheckedPackage> checked;
    UnpackFailure failure = UnpackFailure::None;
    // A large package takes seconds to unpack and check: not on the window's thread.
    const int result = runInThreadWithProgress(messages_.text(6), [&](const StopRequest& stop) {
        return verifyPackage(path, package, &checked, &failure, &stop);
    });
    if (result == kPackageCheckStopped) {
        // The user's own stop needs no message.
        setStatus(-1);
        setPackagePath(QString());
        return;
    }
    setPackagePath(path);
    if (result == 0) {
        refreshDevice();
        Controler* controler = Controler::instance();
        QString devicePlatform;
        if (controler->checkPlatform(package.platform, devicePlatform) != 0) {
            messages_.information(this, 40,
                                  tr("\n打印机为：") + devicePlatform + tr("；升级包：") + package.platform);
            setPackagePath(QString());
            return;
        }
        QString printerModel;
        if (controler->checkModel(package.model, printerModel) != 0) {
            messages_.information(this, 14,
                                  tr("\n打印机为：") + printerModel + tr("；升级包：") + package.model);
            setPackagePath(QString());
            return;
        }
        ui->FileLineEdit->setText(path);
        package_ = checked;
        setStatus(7);
        showPackagePartitions(package);
        return;
    }
    static const std::map<int, int> messageOfResult = {{8, 39}, {1, 48}, {12, 42}, {9, 5}};
    const auto found = messageOfResult.find(result);
    if (result == 8 && failure == UnpackFailure::Refused) {
        showMessage(kPackageRefusedMessage);
    } else if (result == 12) {
        // Where the key was looked for, so that it can be put there.
        showMessage(found->second, tr("：") + readKeyFile());
    } else if (found != messageOfResult.end()) {
        showMessage(found->second);
    } else {
        showMessage(43, QStringLiteral(" ") + QString::number(result));
    }
    setStatus(-1);
    setPackagePath(QString());
}

void UpgradeTableWidget::showPackagePartitions(const DeviceVersionInfo& package) {
    QTableWidget* partitions = ui->PartitionTableWidget;
    QMap<QString, FirmwarePartition> printer;
    for (int row = 0; row < partitions->rowCount(); ++row) {
        FirmwarePartition entry;
        entry.name = partitions->item(row, 0) != nullptr ? partitions->item(row, 0)->text() : QString();
        entry.version = partitions->item(row, 1) != nullptr ? partitions->item(row, 1)->text() : QString();
        printer.insert(entry.name, entry);
    }
    partitions->clearContents();
    partitions->setRowCount(0);
    // The printer's rows hold only the file-name part of a partition's name, so the package's
    // entries are keyed the same way: "boot/kernel" meets the printer's "kernel" on one row.
    QMap<QString, FirmwarePartition> offered;
    for (const FirmwarePartition& partition : package.firmware) {
        offered.insert(fileNamePart(partition.name), partition);
    }
    for (const QString& name : offered.keys()) {
        if (!printer.contains(name)) {
            FirmwarePartition entry;
            entry.name = name;
            printer.insert(name, entry);
        }
    }
    partitions->setRowCount(printer.size());
    int row = 0;
    for (auto entry = printer.cbegin(); entry != printer.cend(); ++entry, ++row) {
        partitions->setItem(row, 0, readOnlyItem(fileNamePart(entry->name)));
        partitions->setItem(row, 1, readOnlyItem(entry->version));
        partitions->setItem(row, 2, readOnlyItem(offered.value(entry.key()).version));
    }
}

bool UpgradeTableWidget::beginPrinterOperation(Controler* controler) {
    setButtonsEnabled(false);
    refreshDeviceLink();
    if (DeviceLink::instance()->vidPid().isEmpty()) {
        setButtonsEnabled(true);
        showMessage(46);
        return false;
    }
    // Refreshes the link's SERVER version, away from the window's thread and behind its dialog; the
    // record itself is not needed. A stop confirmed there ends the operation.
    const ProgressOutcome version = runWithProgress(
        controler, &Controler::GetServerVersionProgress, [controler] { controler->startGetServerVersion(); },
        true);
    if (version.stopped) {
        setButtonsEnabled(true);
        return false;
    }
    return true;
}

void UpgradeTableWidget::slot_UpgradeButtonClicked(bool) {
    // Only a package that passed the check is uploaded, and only the copy that was checked.
    if (ui->FileLineEdit->text().isEmpty() || !package_ ||
        package_->originalPath() != ui->FileLineEdit->text()) {
        messages_.information(this, 12);
        setButtonsEnabled(true);
        return;
    }
    const std::shared_ptr<const CheckedPackage> package = package_;
    Controler* controler = Controler::instance();
    if (!beginPrinterOperation(controler)) {
        return;
    }
    const ProgressOutcome upload = runWithProgress(
        controler, &Controler::UploadProgress,
        [controler, package] { controler->startUpload(package->path()); }, true);
    if (upload.result == 1) {
        setStatus(3);
        const ProgressOutcome command = runWithProgress(
            controler, &Controler::ExcuteCmdProgress,
            [controler] { controler->startCmd(QStringLiteral("null")); }, false);
        // A stop of the closing command waits for its end: the printer's answer is the outcome.
        if (command.carriedOut()) {
            clearPackageColumn();
            setPackagePath(QString());
            reloadDeviceInfo();
            messages_.information(this, 1);
        } else if (command.cutByStop()) {
            // Cut before the printer answered: it may be updating, so the package is not offered
            // for a second upload.
            clearPackageColumn();
            setPackagePath(QString());
            showWarningBox(this, tr("固件升级"),
                           tr("升级包已上传，更新命令已停止，打印机是否已执行更新未知，请刷新后确认"),
                           QMessageBox::Ok);
        } else {
            messages_.warning(this, 2, ToolMessages::codeText(command.answeredCode()));
        }
    } else if (upload.stopped) {
        // The user's own stop: no code of the printer's to tell.
        messages_.warning(this, 4);
    } else if (upload.endStatus == -2) {
        // The printer acknowledged another count or job than the blocks sent.
        messages_.warning(this, 36);
    } else {
        messages_.warning(this, 4, ToolMessages::codeText(upload.lastCode));
    }
    setButtonsEnabled(true);
}

void UpgradeTableWidget::reloadDeviceInfo() {
    Controler* controler = Controler::instance();
    // Behind its dialog, away from the window's thread, as every read of the printer.
    const ProgressOutcome outcome = runWithProgress(
        controler, &Controler::GetDeviceInfoProgress,
        [controler] { controler->startGetDeviceInfo(deviceTypeList()); }, true);
    // Also a stopped read shows what the printer answered: the stop waited for it.
    const bool read = outcome.carriedOut();
    const DeviceVersionInfo info = read ? controler->deviceVersionInfo() : DeviceVersionInfo();
    setStatus(read ? 9 : 8);
    showVersions(info);
    // Each row by its partition's name: the table may hold rows the printer does not report.
    showPrinterPartitions(info, packageColumn());
}

void UpgradeTableWidget::slot_ResetClicked(bool) {
    Controler* controler = Controler::instance();
    if (!beginPrinterOperation(controler)) {
        return;
    }
    if (messages_.question(this, 11) != QMessageBox::Ok) {
        setButtonsEnabled(true);
        return;
    }
    clearDeviceView();
    connect(controler, &Controler::linkFail, this, &UpgradeTableWidget::slot_ResetLinkFail,
            Qt::UniqueConnection);
    const ProgressOutcome outcome = runWithProgress(
        controler, &Controler::RestProgress, [controler] { controler->startReset(); }, false);
    // A stop of the reset waits for its end: the printer's answer is the outcome.
    if (outcome.carriedOut()) {
        readDeviceInfo();
        messages_.information(this, 10);
    } else if (outcome.cutByStop()) {
        showWarningBox(this, tr("恢复出厂设置"), tr("恢复出厂设置已停止，打印机是否已执行未知，请刷新后确认"),
                       QMessageBox::Ok);
    } else {
        showMessage(41, ToolMessages::codeText(outcome.answeredCode()));
    }
    setButtonsEnabled(true);
}

void UpgradeTableWidget::slot_ResetLinkFail() {
    messages_.warning(this, 13);
}
