#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class AboutDialog;
class OpenServer;
class QMenu;
class QMenuBar;
class QTimer;

namespace Ui {
class cManage;
}

// The main configuration window: one tab per group of the printer's settings. A page that talks
// to the printer is registered with an opener: each time it becomes current the session's link is
// tested off the GUI thread, and only then does its loader run; a link that does not open ends
// the login with the page's own box title.
class cManage : public QWidget {
    Q_OBJECT

public:
    explicit cManage(QWidget* parent = nullptr);
    ~cManage() override;

    // Rebuilds the page list for the logged-in printer.
    void initPages();
    // Adds a page (taken as the window's child) at the end of the tabs with its loader.
    void addPage(QWidget* page, const QString& title, const QString& failureTitle,
                 std::function<void()> loader);
    void hideAllViews();

public slots:
    void onHideView();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onCurrentPageChanged(int index);
    void onSyncTimeClicked();
    void onLogout();
    void onAbout();

private:
    struct PageOpener {
        QWidget* page = nullptr;
        QString failureTitle;
        std::function<void()> loader;
        OpenServer* opener = nullptr;
    };

    void loadPrinterTime();
    void onPageFailed(const QString& title);

    Ui::cManage* ui;
    QMenu* accountMenu = nullptr;
    QMenuBar* menuBar = nullptr;
    QTimer* clockTimer = nullptr;
    AboutDialog* aboutDialog = nullptr;
    std::vector<PageOpener> openers;
};
