/*
 * Describes five settings pages as SettingsPage entries and appends them to the shared list. Each
 * builder fills one entry with lambdas that cast the plain QWidget back to the class which the
 * same entry's create made, so create and the other callbacks must agree on that class. Pages with
 * a load callback are read after the link test and carry a failureTitle, while those with
 * beforeOpen are read directly. A page that needs two reads passes them through inOneAction.
 */
#include "ProgramPages.h"

#include "FacadeCall.h"
#include "FirewallConfigWidget.h"
#include "InputTrayCalibrationDialog.h"
#include "LoginContext.h"
#include "NetScanSetting.h"
#include "NetconfigDialog.h"
#include "Othersettings.h"
#include "PageSupport.h"
#include "SettingsPages.h"

#include <functional>
#include <initializer_list>

namespace {

// The reads of one page share one deadline: once one got no answer (and said so), the rest are
// not made.
void inOneAction(std::initializer_list<std::function<void()>> reads) {
    // Lives until the function returns, so that every read runs inside this one action.
    qv::PrinterAction action;
    for (const std::function<void()>& read : reads) {
        if (qv::PrinterAction::linkFailed()) {
            return;
        }
        read();
    }
}

SettingsPage firewallPage() {
    SettingsPage page;
    page.slot = SettingsPage::Firewall;
    // The macro only marks the text for the translation tools and leaves it a plain const char*;
    // the translation itself has to happen where the title is shown.
    page.title = QT_TRANSLATE_NOOP("cManage", "防火墙配置");
    page.create = [](QWidget* parent) {
        auto* widget = new FirewallConfigWidget(parent);
        widget->refreshTable();
        return widget;
    };
    page.reset = [](QWidget* widget) { static_cast<FirewallConfigWidget*>(widget)->resetForLogin(); };
    page.load = [](QWidget* widget) { static_cast<FirewallConfigWidget*>(widget)->load(); };
    page.failureTitle = QT_TRANSLATE_NOOP("cManage", "防火墙配置");
    return page;
}

SettingsPage networkPage() {
    SettingsPage page;
    page.slot = SettingsPage::Network;
    page.title = QT_TRANSLATE_NOOP("cManage", "网络配置");
    page.create = [](QWidget* parent) { return new NetconfigDialog(parent); };
    page.load = [](QWidget* widget) {
        auto* network = static_cast<NetconfigDialog*>(widget);
        // The print port comes second and only for firmware not below 2.9.0. The version is looked
        // at when the second read runs, so an unanswered first read skips that as well.
        inOneAction({[network] { network->loadNetworkConfig(); },
                     [network] {
                         if (!pages::firmwareBelow("2.9.0")) {
                             network->loadPrintPortConfig();
                         }
                     }});
    };
    page.failureTitle = QT_TRANSLATE_NOOP("cManage", "获取网络配置");
    // The other entries built here leave this callback empty, so a caller has to test it before
    // the call.
    page.printModeRead = [](QWidget* widget, bool known) {
        static_cast<NetconfigDialog*>(widget)->setPrintModeKnown(known);
    };
    return page;
}

SettingsPage otherPage() {
    SettingsPage page;
    page.slot = SettingsPage::Other;
    page.title = QT_TRANSLATE_NOOP("cManage", "其他配置");
    page.create = [](QWidget* parent) { return new Othersettings(parent); };
    page.reset = [](QWidget* widget) { static_cast<Othersettings*>(widget)->resetForLogin(); };
    // Read directly, without a link test first.
    page.beforeOpen = [](QWidget* widget) { static_cast<Othersettings*>(widget)->load(); };
    // failureTitle keeps its null default: without a load callback there is no link test whose
    // failure box needs a title.
    return page;
}

SettingsPage scanPage() {
    SettingsPage page;
    page.slot = SettingsPage::Scan;
    page.title = QT_TRANSLATE_NOOP("cManage", "扫描设置");
    // Only these models scan to shared folders.
    page.shown = [](QWidget*, const LoginContext& session) {
        // The comparison is exact and case-sensitive, so a model name with an added suffix does
        // not get the page.
        const QString model = session.printerModel();
        return model == QLatin1String("TX8650cdn") || model == QLatin1String("TX6660cdn") ||
               model == QLatin1String("TX6270dn");
    };
    page.create = [](QWidget* parent) { return new NetScanSetting(parent); };
    page.reset = [](QWidget* widget) {
        // List and search text are both emptied at login, so that neither carries over from the
        // session before.
        auto* scan = static_cast<NetScanSetting*>(widget);
        scan->clearFolders();
        scan->clearSearchEdit();
    };
    page.load = [](QWidget* widget) {
        auto* scan = static_cast<NetScanSetting*>(widget);
        inOneAction({[scan] { scan->loadFolders(); }, [scan] { scan->loadFunctionSwitch(); }});
    };
    page.failureTitle = QT_TRANSLATE_NOOP("cManage", "扫描设置");
    return page;
}

SettingsPage calibrationPage() {
    SettingsPage page;
    page.slot = SettingsPage::Calibration;
    page.title = QT_TRANSLATE_NOOP("cManage", "公差校准");
    page.shown = [](QWidget* widget, const LoginContext&) {
        // The page widget itself is asked, so it must exist before this runs. Starting from false
        // keeps the page hidden if the call leaves the value untouched.
        bool supported = false;
        static_cast<InputTrayCalibrationDialog*>(widget)->isCalibrationSupported(supported);
        return supported;
    };
    page.create = [](QWidget* parent) { return new InputTrayCalibrationDialog(parent); };
    page.reset = [](QWidget* widget) { static_cast<InputTrayCalibrationDialog*>(widget)->resetForLogin(); };
    // Read directly, without a link test first.
    page.beforeOpen = [](QWidget* widget) {
        static_cast<InputTrayCalibrationDialog*>(widget)->loadCalibration();
    };
    return page;
}

} // namespace

// Call it once: entries are appended without a look at what the list holds, so a second call would
// add all five again.
void addProgramPages() {
    std::vector<SettingsPage>& pages = settingsPages();
    pages.push_back(firewallPage());
    pages.push_back(networkPage());
    pages.push_back(otherPage());
    pages.push_back(scanPage());
    pages.push_back(calibrationPage());
}
