#pragma once

#include "DeviceVersionInfo.h"
#include "ToolMessages.h"

#include <QWidget>

#include <memory>

class CheckedPackage;
class Controler;

namespace Ui {
class UpgradeTableWidget;
}

// The firmware upgrade tab: the printer's versions and partitions, the package chosen and checked,
// its upload with the closing command, the factory reset and the refresh.
class UpgradeTableWidget : public QWidget {
    Q_OBJECT

public:
    explicit UpgradeTableWidget(QWidget* parent = nullptr);
    ~UpgradeTableWidget() override;

public slots:
    void slot_SelectFileClicked(bool checked = false);
    void slot_UpgradeButtonClicked(bool checked = false);
    void slot_ResetClicked(bool checked = false);
    void on_fereshButton_clicked();
    void slot_ResetLinkFail();

private:
    // Disables the buttons, rescans USB and reads the SERVER version; false (buttons enabled again,
    // message 46 shown) when no printer is bound.
    bool beginPrinterOperation(Controler* controler);
    bool readDeviceInfo();
    void refreshDevice();
    void showPackagePartitions(const DeviceVersionInfo& package);
    // One row per printer partition in name order; column 2 from packageVersions by row name.
    void showPrinterPartitions(const DeviceVersionInfo& info, const QMap<QString, QString>& packageVersions);
    // Column 2 by the name in column 0.
    QMap<QString, QString> packageColumn() const;
    void reloadDeviceInfo();
    void showMessage(int index, const QString& extra = QString());
    void clearDeviceView();
    void setButtonsEnabled(bool enabled);
    void clearPackageColumn();
    void setStatus(int message);
    void showVersions(const DeviceVersionInfo& info);
    void setPackagePath(const QString& path);

    std::unique_ptr<Ui::UpgradeTableWidget> ui;
    ToolMessages messages_;
    // The package in "FileLineEdit" as it was checked: what the upgrade uploads.
    std::shared_ptr<const CheckedPackage> package_;
};
