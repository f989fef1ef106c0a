#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class LoginContext;

// The settings pages that the main configuration window hosts besides its own (time, white list,
// printer information). A page plugs in with one entry of settingsPages(); the window places it by
// its slot, creates it once as its child, and loads it each time it becomes current.
struct SettingsPage {
    enum Slot { Network, Firewall, Scan, Calibration, Other };

    Slot slot;
    // The tab text, in the context "cManage".
    const char* title;
    // Whether the logged-in printer gets the page; empty: always.
    std::function<bool(QWidget* page, const LoginContext& session)> shown;
    std::function<QWidget*(QWidget* parent)> create;
    // At every login, before the tabs are laid out.
    std::function<void(QWidget* page)> reset;
    // On the GUI thread as soon as the page becomes current.
    std::function<void(QWidget* page)> beforeOpen;
    // After the session's link was tested; empty: the page needs no test. failureTitle names the
    // box that a link that does not open shows.
    std::function<void(QWidget* page)> load;
    const char* failureTitle = nullptr;
    // The network page only: whether the window could read the print-mode flags just before the
    // page opens (they decide whether it offers the print port).
    std::function<void(QWidget* page, bool known)> printModeRead;
};

// The pages, read when the main window is made; tests add stand-ins before that.
std::vector<SettingsPage>& settingsPages();
