#pragma once

#include "FirewallRule.h"

#include <QWidget>

#include <memory>

class PushButton;

namespace Ui {
class firewallConfigWidget;
}

// The cell of a table row that holds the row's buttons.
class SetWidget : public QWidget {
public:
    explicit SetWidget(QWidget* parent = nullptr);
    void setDeleteButton(PushButton* button) { deleteButton = button; }
    void setModifyButton(PushButton* button) { modifyButton = button; }

private:
    PushButton* deleteButton = nullptr;
    PushButton* modifyButton = nullptr;
};

// The firewall tab: the printer's rules, edited locally and uploaded whole with "确定".
class FirewallConfigWidget : public QWidget {
    Q_OBJECT

public:
    explicit FirewallConfigWidget(QWidget* parent = nullptr);
    ~FirewallConfigWidget() override;

    // Empties the table to the add-rule row; the list is left alone.
    void refreshTable();
    // A new login: nothing of the last printer's rules is shown or uploaded before a load.
    void resetForLogin();
    // The page's reads: whatever an earlier visit read goes first, so that a read that fails leaves
    // nothing of it to show or upload.
    void load();
    void loadCompatibilityMode();
    void loadRules();
    void saveCompatibilityMode(bool value);

    bool isCompatibilityMode() const { return compatibilityMode; }
    bool isLoaded() const { return loaded; }
    FirewallRuleList rules() const { return ruleList; }

public slots:
    void on_pushButtonOk_clicked();
    void onAddRuleButton();
    void onModifyRuleButton();
    void onDelRuleButton();

private:
    void fillTable();
    void appendAddRuleRow();
    void addDefaultRawRule();
    void addTextRow(int row, const QStringList& texts);
    // Whether this login's rules came from the printer, marked on the page's heading while not.
    void setLoaded(bool read);

    std::unique_ptr<Ui::firewallConfigWidget> ui;
    bool compatibilityMode = false;
    // Whether compatibilityMode was read at this visit: only then may it add the default print rule.
    bool compatibilityRead = false;
    // Whether this login's rules came from the printer: an upload replaces its whole table.
    bool loaded = false;
    FirewallRuleList ruleList;
    // The rules the printer holds as last read or uploaded: a refused upload puts the table back to them.
    FirewallRuleList heldRules;
};
