#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class AboutDialog;
class IpAddrEdit;
class OpenServer;
class PrinterInfoDialog;
class QMenu;
class QMenuBar;
class QTimer;
struct SettingsPage;

namespace Ui {
class cManage;
}

// The main configuration window: one tab per group of the printer's settings. Each page that
// talks to the printer has an opener: each time the page becomes current the session's link is
// tested off the GUI thread, and only then does the page load; a link that does not open ends the
// login with the page's own box title. Pages of settingsPages() plug into their slots.
class cManage : public QWidget {
    Q_OBJECT

public:
    explicit cManage(QWidget* parent = nullptr);
    ~cManage() override;

    // Rebuilds the page list and the page fields for the current login.
    void initPages();
    void hideAllViews();

    // The print-mode flags of the session, from the printer's option and firewall table; false when
    // the flag could not be read (it keeps its value, which is then not to be relied on).
    bool refreshCompatibilityFlag();
    bool refreshRawPortFlag();
    bool isPrinterOffline();
    void loadPrinterInfo();

    void loadWhiteList();
    void uploadWhiteList(const QStringList& addresses);
    // The row editors' texts, top to bottom.
    QStringList whiteListAddresses() const;

public slots:
    void onHideView();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_tabWidget_currentChanged(int index);
    void onSyncTimeClicked();
    void onAddWhiteListCLicked();
    void on_whiteListRemoveButton_clicked();
    void on_pushButton_edit_clicked();
    void on_pushButton_restore_clicked();
    void on_pushButton_whiteListSet_clicked();
    void onActLogout();
    void onAbout();
    void onShowTime();

private:
    struct PageOpener {
        QString failureTitle;
        std::function<void()> beforeOpen;
        std::function<void()> loader;
        // The running or last link test, and the login it was started for.
        QPointer<OpenServer> opener;
        quint64 generation = 0;
    };

    void loadPrinterTime();
    void onPageFailed(const QString& title);
    void applyTitle();
    // Puts a page at the end of the tabs (moving it there when it is in already).
    void appendPage(QWidget* page, const QString& title);
    void takePage(QWidget* page);
    void addWhiteListRow(const QString& address);
    // Empties the table and fills it from a reply; false when the reply is no JSON array.
    bool fillWhiteList(const std::string& reply);
    void showWhiteList(const QStringList& addresses);
    void setWhiteListLoaded(bool loaded);
    void emitLogout();

    Ui::cManage* ui;
    QMenu* accountMenu = nullptr;
    QMenuBar* menuBar = nullptr;
    PrinterInfoDialog* printerInfoPage = nullptr;
    bool whiteListEditable = false;
    // Only a list read from the printer may be sent back: a failed or unreadable load never
    // wipes the printer's list.
    bool whiteListLoaded = false;
    // The list the printer holds as last read or sent: a refused send puts the table back to it.
    QStringList heldWhiteList;
    QTimer* clockTimer = nullptr;
    IpAddrEdit* whiteListAddressEdit = nullptr;
    AboutDialog* aboutDialog = nullptr;
    std::map<QWidget*, PageOpener> openers;
    // The plugged-in pages, made once; null where a page is not made yet.
    std::vector<std::pair<SettingsPage, QWidget*>> pluggedPages;
};
