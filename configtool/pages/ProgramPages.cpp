#include "ProgramPages.h"

#include "FirewallConfigWidget.h"
#include "SettingsPages.h"

namespace {

SettingsPage firewallPage() {
    SettingsPage page;
    page.slot = SettingsPage::Firewall;
    page.title = QT_TRANSLATE_NOOP("cManage", "防火墙配置");
    page.create = [](QWidget* parent) {
        auto* widget = new FirewallConfigWidget(parent);
        widget->refreshTable();
        return widget;
    };
    page.reset = [](QWidget* widget) { static_cast<FirewallConfigWidget*>(widget)->resetForLogin(); };
    page.load = [](QWidget* widget) {
        auto* firewall = static_cast<FirewallConfigWidget*>(widget);
        firewall->loadCompatibilityMode();
        firewall->loadRules();
    };
    page.failureTitle = QT_TRANSLATE_NOOP("cManage", "防火墙配置");
    return page;
}

} // namespace

void addProgramPages() {
    std::vector<SettingsPage>& pages = settingsPages();
    pages.push_back(firewallPage());
}
