#pragma once

class WindowManagedDisplay;

// Runs a test program's tests on an X server and window manager of its own, under Setwright's
// application object with the shipped models and the program's pages, shown pointing at the display
// meanwhile.
int runSetwrightOnDisplay(const char* program, WindowManagedDisplay*& shown, int argc, char** argv);
