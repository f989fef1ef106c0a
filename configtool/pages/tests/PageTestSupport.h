#pragma once

#include "SetwrightTestSupport.h"

#include <gtest/gtest.h>

#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <functional>

class LoginContext;
class PushButton;
class QDialog;
class QTableWidget;

// Drops the application's links after each test, so that no test reaches a printer that has gone.
class PageTest : public ::testing::Test {
protected:
    void TearDown() override;
};

// Logs the application's session in as root on the simulated printer, with the given server and
// firmware versions in the session; false when the printer refused.
bool logInto(SimulatedPrinter& printer, const QString& serverVersion = QStringLiteral("server-2.4.0-1"),
             const QString& firmwareVersion = QStringLiteral("QMV 2.8.0"));

// Logs the session in as root again on the printer it is set to, keeping its versions. What the
// printer holds after a login ended is read through a new one: an ended login sends nothing.
bool logInAgain();

// Runs act on the next modal dialog that opens, once it is shown.
void onNextDialog(const std::function<void(QDialog*)>& act);

// With QV_SCREENSHOT_DIR set, shows the widget and saves it there as <name>.png, to be looked at.
void saveScreenshot(QWidget* widget, const QString& name);

template <class T> T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

// The button with this caption in a table cell, or null.
PushButton* cellButton(QTableWidget* table, int row, int column, const QString& caption);

class QLabel;
// Whether a caption shows its whole text once its window is laid out: wide and high enough for it,
// inside its window, and under no other widget beside it.
::testing::AssertionResult showsWholeText(QLabel* label);
// Every shown caption of page that bears the not-read mark shows it whole; the number of such captions.
int expectMarkedCaptionsShowWhole(QWidget* page);
