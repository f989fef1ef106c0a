#include "SettingsPages.h"

// One entry per page, in no particular order: the window orders them by slot.
const std::vector<SettingsPage>& settingsPages() {
    static const std::vector<SettingsPage> pages;
    return pages;
}
