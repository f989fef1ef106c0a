#pragma once

#include "ScanFolderConfig.h"

#include <QDialog>

#include <memory>

class QAbstractButton;
class QButtonGroup;

namespace Ui {
class folderDialog;
}

// Adds a scan folder or changes one, tests the printer's connection to it and saves it to the
// printer. Accepted only when the printer stored the folder.
class folderDialog : public QDialog {
    Q_OBJECT

public:
    folderDialog(bool editMode, const ShareFolderConfigList* folders, const ScanFolderConfig& config,
                 QWidget* parent = nullptr);
    ~folderDialog() override;

    ScanFolderConfig config() const { return edited; }
    // Whether a save got no answer: the printer may hold the folder or not.
    bool outcomeUnknown() const { return unknownOutcome; }
    void setConfig(const ScanFolderConfig& config) { edited = config; }
    void setButtonsEnabled(bool enabled);

    // Dotted text of four runs of at most three digits, 7 to 15 characters.
    static bool isValidAddress(const QString& text);

private slots:
    void onCancelButton();
    void onSaveButton();
    void onNameChanged(const QString& text);
    void onHostNameChanged(const QString& text);
    void onPortChanged(const QString& text);
    void onPathChanged(const QString& text);
    void onUserChanged(const QString& text);
    void onPassWordChanged(const QString& text);
    void onTestButton();
    void onTypeButtonClicked(QAbstractButton* button);
    void onLogout();
    void onRangeEditMinChanged(const QString& text);
    void onRangeEditMaxChanged(const QString& text);

private:
    void createForm();
    void showDataPorts(bool shown);
    // 0 when the form may be sent; otherwise the error label names the first fault.
    int checkInput();
    void showError(const QString& text);

    std::unique_ptr<Ui::folderDialog> ui;
    QButtonGroup* typeGroup = nullptr;
    ScanFolderConfig edited;
    const ShareFolderConfigList* folders;
    bool editMode;
    bool unknownOutcome = false;
};
