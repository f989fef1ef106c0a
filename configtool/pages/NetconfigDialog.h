#pragma once

#include <QDialog>

#include <memory>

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

private slots:
    void on_pushButtonOk_clicked();

private:
    void initPrintPortRow();
    void initSnmpRow();
    void updateFeatureVisibility();
    void resetFields();
    void saveNetworkConfig();
    int savePrintPortConfig();

    std::unique_ptr<Ui::NetconfigDialog> ui;
    QLineEdit* portEdit;
    QRadioButton* snmpOnButton;
    QRadioButton* snmpOffButton;
    QLabel* portHintLabel;
    bool snmpEnabled = false;
    bool printPortHidden = false;
};
