#pragma once

#include "NetworkDetect.h"
#include "TrayIcon.h"

#include <QWidget>

#include <memory>

class Barcode;
class Othersettings;
class QTreeWidgetItem;

namespace Ui {
class FunctionsetWidget;
}

// The agent's settings window "设置": a navigation tree and the settings pages. Built once at
// start-up, when it loads settings.db into the shared settings record; closing only hides it.
class FunctionsetWidget : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // The outreach warning's tray icon; null: the platform's.
        std::unique_ptr<TrayIcon> outreachTray;
        network_detect::Target probe = network_detect::configuredTarget();
    };

    explicit FunctionsetWidget(QWidget* parent = nullptr);
    FunctionsetWidget(Options options, QWidget* parent = nullptr);
    ~FunctionsetWidget() override;

    // 0 loaded; 1 the query failed; 2 no rows; 3 the query's text is no JSON.
    int loadSettings();
    // False when the start-up load failed: the pages show defaults and write none of them back.
    bool settingsRead() const { return settingsRead_; }

    Othersettings* outreachPage() const { return othersettings; }
    Barcode* barcodePage() const { return barcode; }

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void fucSlotTest1(QTreeWidgetItem* item, int column);

private:
    std::unique_ptr<Ui::FunctionsetWidget> ui;
    Barcode* barcode = nullptr;
    Othersettings* othersettings = nullptr;
    bool settingsRead_ = true;
};
