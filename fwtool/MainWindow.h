#pragma once

#include <QMainWindow>

#include <memory>

class AboutWidget;
class QLabel;
class UpgradeTableWidget;

namespace Ui {
class MainWindow;
}

// The tool's one window: the configured tabs and the status line.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    unsigned int port() const { return port_; }
    UpgradeTableWidget* upgradeTab() const { return upgradeTab_; }
    AboutWidget* aboutTab() const { return aboutTab_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::MainWindow> form;
    UpgradeTableWidget* upgradeTab_ = nullptr;
    QWidget* unusedTabA_ = nullptr;
    QWidget* unusedTabB_ = nullptr;
    AboutWidget* aboutTab_ = nullptr;
    unsigned int port_ = 0;
};

// The one main window, made by main and never deleted.
extern MainWindow* mainWindow;
// The status line in the main window's status bar.
extern QLabel* statusLabel;
