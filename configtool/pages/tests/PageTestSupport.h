#pragma once

#include "SetwrightTestSupport.h"

#include <QSharedPointer>
#include <QString>

#include <functional>

class LoginContext;
class QDialog;

// Logs the application's session in as root on the simulated printer, with the given server and
// firmware versions in the session; false when the printer refused.
bool logInto(SimulatedPrinter& printer, const QString& serverVersion = QStringLiteral("server-2.4.0-1"),
             const QString& firmwareVersion = QStringLiteral("QMV 2.8.0"));

// Runs act on the next modal dialog that opens, once it is shown.
void onNextDialog(const std::function<void(QDialog*)>& act);

// With QV_SCREENSHOT_DIR set, shows the widget and saves it there as <name>.png, to be looked at.
void saveScreenshot(QWidget* widget, const QString& name);
