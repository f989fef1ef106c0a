#pragma once

#include "FirewallRule.h"

#include <QDialog>

#include <memory>

class QButtonGroup;

namespace Ui {
class editFirewallRuleDialog;
}

// Adds one firewall rule or changes one. It never touches the page's list nor the printer: the page
// takes rule() back when the dialog was accepted.
class EditFirewallRuleDialog : public QDialog {
    Q_OBJECT

public:
    // addMode 1 adds a rule, 0 changes the one given to setRule.
    explicit EditFirewallRuleDialog(int addMode, QWidget* parent = nullptr);
    ~EditFirewallRuleDialog() override;

    void setRule(const FirewallRule& rule);
    void setRawRuleId(const QString& id) { rawRuleId = id; }
    void setRules(const FirewallRuleList& rules) { ruleList = rules; }
    FirewallRule rule() const { return editRule; }

public slots:
    void onLocalGroupIPClicked(int id, bool status);
    void onLocalGroupPortClicked(int id, bool status);
    void onRemoteGroupIPClicked(int id, bool status);
    void onRemoteGroupPortClicked(int id, bool status);

private slots:
    void on_pushButton_clicked();
    void on_pushButtonCancel_clicked();
    void on_comboBoxAction_currentIndexChanged(int index);
    void on_comboBoxProtocol_currentIndexChanged(const QString& protocol);

private:
    void checkServerVersionToSetProtocol();
    void setLocalPort0Enabled(bool enable);
    bool serverHasSecondPort() const;
    // Shows the refusal and returns false.
    bool refuse(const QString& text);
    bool validate();

    std::unique_ptr<Ui::editFirewallRuleDialog> ui;
    QButtonGroup* localGroupIP = nullptr;
    QButtonGroup* localGroupPort = nullptr;
    QButtonGroup* remoteGroupIP = nullptr;
    QButtonGroup* remoteGroupPort = nullptr;
    FirewallRule editRule;
    FirewallRuleList ruleList;
    int addMode;
    QString rawRuleId;
};
