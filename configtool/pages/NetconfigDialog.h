#pragma once

#include <QDialog>

#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace Ui {
class NetconfigDialog;
}

// The network tab: the printer's address, mask and gateway, and on newer printers its print
// port and SNMP v1/v2 switch.
class NetconfigDialog : public QDialog {
    Q_OBJECT

public:
    explicit NetconfigDialog(QWidget* parent = nullptr);
    ~NetconfigDialog() override;

    void loadNetworkConfig();
    void loadPrintPortConfig();
    // Whether the printer has the print port and SNMP settings.
    static bool featureGateOpen();
    // Whether the window could read the print-mode flags that decide whether the print port is
    // offered; unknown, the port is neither shown as a value nor written.
    void setPrintModeKnown(bool known);

private slots:
    void on_pushButtonOk_clicked();

private:
    void initPrintPortRow();
    void initSnmpRow();
    void updateFeatureVisibility();
    void resetFields();
    using OptionPairs = std::vector<std::pair<QString, QJsonValue>>;
    // The network write's code; kNotSent when the protocol has no such write.
    int saveNetworkConfig();
    int savePrintPortConfig(const OptionPairs& pairs);
    // What a save writes of the options: only those that were read (the user may have changed them).
    OptionPairs optionPairs() const;
    // The values read at opening of those of pairs that a save changes.
    OptionPairs undoPairs(const OptionPairs& pairs) const;
    // The names of the settings of pairs, for the messages.
    QString settingNames(const OptionPairs& pairs) const;
    // Puts the options back as read after the network write failed; the text tells what the printer
    // holds now.
    QString undoOptions(const OptionPairs& written);
    // The print port and SNMP as not read: empty, disabled and marked.
    void forgetPrintPortValues();
    void showReadState();
    // The print port and SNMP as the printer holds them, after a write it refused or that was put back.
    void showHeldOptions();
    // The address, mask and gateway as read, or, not read, empty, disabled and marked.
    void showAddresses();

    static constexpr int kNotSent = -1000;

    std::unique_ptr<Ui::NetconfigDialog> ui;
    QLineEdit* portEdit;
    QRadioButton* snmpOnButton;
    QRadioButton* snmpOffButton;
    QLabel* portHintLabel;
    bool snmpEnabled = false;
    bool printPortHidden = false;
    bool printModeKnown = true;
    // The values read at opening; none where the read failed.
    std::optional<QString> readPort;
    std::optional<bool> readSnmp;
    // Address, mask and gateway as read; none where the read failed or a write's outcome is unknown.
    std::optional<QStringList> readAddresses;
};
