#include "SettingsPages.h"

// One entry per page, in no particular order: the window orders them by slot.
std::vector<SettingsPage>& settingsPages() {
    static std::vector<SettingsPage> pages;
    return pages;
}
