#pragma once

// Plugs Setwright's settings pages into settingsPages(), before the main window is made.
void addProgramPages();
