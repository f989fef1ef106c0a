#pragma once

#include "ScanFolderConfig.h"

#include <QWidget>

#include <memory>
#include <optional>

class CSwitchWidget;
class PushButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TipTableWidget;

namespace Ui {
class netScanSetWidget;
}

// The buttons of one folder row.
class ShareFolderOperWidget : public QWidget {
    Q_OBJECT

public:
    explicit ShareFolderOperWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    void setTestButton(PushButton* button) { test = button; }
    PushButton* testButton() const { return test; }
    void setEditButton(PushButton* button) { edit = button; }
    PushButton* editButton() const { return edit; }
    void setDeleteButton(PushButton* button) { remove = button; }
    PushButton* deleteButton() const { return remove; }

private:
    PushButton* test = nullptr;
    PushButton* edit = nullptr;
    PushButton* remove = nullptr;
};

// The "扫描设置" tab: the scan-to-folder switch, the printer's shared folders and the folder
// scans go to. Every change reaches the printer at once.
class NetScanSetting : public QWidget {
    Q_OBJECT

public:
    explicit NetScanSetting(QWidget* parent = nullptr);
    ~NetScanSetting() override;

    // A new login: nothing of the last printer's folders or switch is shown before a read.
    void clearFolders();
    void clearSearchEdit();
    void loadFolders();
    void loadFunctionSwitch();
    void saveFunctionSwitch(bool on);

    ShareFolderConfigList folders() const { return folderList; }
    // The switch as the printer holds it; none while that is not known.
    std::optional<bool> functionSwitchHeld() const { return switchHeld; }

public slots:
    void onEditButton();
    void onAddButton();
    void onSaveButton();
    void onDelButton();
    void onTestButton();
    void onSearchButton();
    void onFunConfig(bool on);

private:
    void initUi();
    void initTable();
    void refreshTable();
    void refreshFolderCombo();
    void clearTable();
    void setPageEnabled(bool enabled, bool includeSwitch);
    void setTableEnabled(bool enabled);
    // The page as the switch's held value allows: its actions only while it is known to be on.
    void applySwitchState();
    // The switch neither on nor off, the page's actions disabled, until it is read again.
    void forgetSwitch();
    // No folder shown or offered, the target marked as not read, until the folders are read again.
    void forgetFolders();
    void appendRow(const ScanFolderConfig& folder, const QString& buttonStyle);
    // The folder of the row whose button sent the click.
    // A folder that cannot go to the printer as it stands: says why, false.
    bool refuseFolderProblem(const ScanFolderConfig& folder);
    ScanFolderConfig senderFolder() const;

    std::unique_ptr<Ui::netScanSetWidget> ui;
    ShareFolderConfigList folderList;
    CSwitchWidget* functionSwitch = nullptr;
    QComboBox* folderCombo = nullptr;
    QLineEdit* searchEdit = nullptr;
    TipTableWidget* folderTable = nullptr;
    QLabel* switchLabel = nullptr;
    QLabel* targetLabel = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* addButton = nullptr;
    QWidget* parentWindow;
    std::optional<bool> switchHeld;
};
