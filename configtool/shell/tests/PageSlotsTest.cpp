// Settings pages plugged into the main window: their places among the window's own pages, the
// conditions that show them, their loading after the link test and a link that does not open.

#include "SetwrightTestSupport.h"

#include "LoginContext.h"
#include "LoginDialog.h"
#include "SetwrightApp.h"
#include "StartupSettings.h"
#include "cManage.h"
#include "pages/SettingsPages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace {

int loads = 0;
int opens = 0;
bool calibrationSupported = false;

SettingsPage standIn(SettingsPage::Slot slot, const char* title, const char* failureTitle = nullptr) {
    SettingsPage page;
    page.slot = slot;
    page.title = title;
    page.create = [title](QWidget* parent) { return new QLabel(QString::fromUtf8(title), parent); };
    if (failureTitle != nullptr) {
        page.failureTitle = failureTitle;
        page.load = [](QWidget*) { ++loads; };
    }
    page.beforeOpen = [](QWidget*) { ++opens; };
    return page;
}

class PageSlotsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Before the window is made, as the pages of the program are; once per process, though a
        // repeated run sets the suite up again.
        static bool registered = false;
        if (registered) {
            return;
        }
        registered = true;
        std::vector<SettingsPage>& pages = settingsPages();
        pages.push_back(standIn(SettingsPage::Other, "其他配置"));
        SettingsPage scan = standIn(SettingsPage::Scan, "扫描设置", "扫描设置");
        scan.shown = [](QWidget*, const LoginContext& session) {
            return session.printerModel() == QLatin1String("TX8650cdn");
        };
        pages.push_back(scan);
        SettingsPage calibration = standIn(SettingsPage::Calibration, "公差校准");
        calibration.shown = [](QWidget*, const LoginContext&) { return calibrationSupported; };
        pages.push_back(calibration);
        pages.push_back(standIn(SettingsPage::Firewall, "防火墙配置", "防火墙配置"));
        pages.push_back(standIn(SettingsPage::Network, "网络配置", "获取网络配置"));
    }
    void SetUp() override { calibrationSupported = false; }

    cManage* logIn(SimulatedPrinter& printer) {
        SetwrightApp* app = SetwrightApp::instance();
        QDir().mkpath(dataFolderPath());
        return logInToMainWindow(*app, printer);
    }

    static QStringList titles(cManage* window) {
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QStringList list;
        for (int i = 0; i < tabs->count(); ++i) {
            list.append(tabs->tabText(i));
        }
        return list;
    }

    // The stand-in pages the user can see: the current tab's, and any page left lying on the window.
    static QStringList pagesInSight(cManage* window) {
        QStringList list;
        for (const QLabel* page : window->findChildren<QLabel*>()) {
            if (page->isVisible() && settingsTitles().contains(page->text())) {
                list.append(page->text());
            }
        }
        return list;
    }
    static QStringList settingsTitles() {
        return {"其他配置", "扫描设置", "公差校准", "防火墙配置", "网络配置"};
    }
};

TEST_F(PageSlotsTest, PagesTakeTheirPlacesForEachPrinter) {
    BoxRecorder boxes;
    {
        SimulatedPrinter plain({}, R"({"state": {"deviceInfo": {"model": "TX4460dn"}}})");
        ASSERT_TRUE(plain.running());
        cManage* window = logIn(plain);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(titles(window),
                  (QStringList{"网络配置", "时间同步", "安全认证", "防火墙配置", "其他配置", "打印机信息"}));
        // The time page is current; a page this printer does not offer must not cover the window.
        EXPECT_TRUE(pagesInSight(window).isEmpty()) << pagesInSight(window).join('|').toStdString();
        window->hide();
    }
    calibrationSupported = true;
    SimulatedPrinter scanner({}, R"({"state": {"deviceInfo": {"model": "TX8650cdn"}}})");
    ASSERT_TRUE(scanner.running());
    cManage* window = logIn(scanner);
    EXPECT_EQ(titles(window), (QStringList{"网络配置", "时间同步", "安全认证", "防火墙配置", "扫描设置",
                                           "公差校准", "其他配置", "打印机信息"}));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();

    // A page loads after its link test; a page without a loader only runs its own first step.
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    const int before = loads;
    tabs->setCurrentIndex(titles(window).indexOf("扫描设置"));
    EXPECT_TRUE(waitFor([before] { return loads == before + 1; }));
    const int opened = opens;
    tabs->setCurrentIndex(titles(window).indexOf("公差校准"));
    EXPECT_EQ(opens, opened + 1);

    // A link that does not open ends the login with the page's own title.
    scanner.process().stop();
    SetwrightApp::instance()->loginContext()->clearConnectors();
    tabs->setCurrentIndex(titles(window).indexOf("网络配置"));
    ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes().back().title, QStringLiteral("获取网络配置"));
    EXPECT_TRUE(waitFor([] { return loginDialogShown(*SetwrightApp::instance()); }));
    EXPECT_FALSE(window->isVisible());
    SetwrightApp::instance()->stopLockTimer();
}

} // namespace
