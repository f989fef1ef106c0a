// Setwright, the printer administrators' configuration tool.

#include "ProgramPages.h"
#include "SetwrightApp.h"
#include "SocketServerLock.h"
#include "StartupSettings.h"
#include "Utils.h"

#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QTranslator>

int main(int argc, char* argv[]) {
    // Qt reads both settings while the application object is being built, so they come before it.
    // Without the first, Qt aborts a process started setuid.
    QCoreApplication::setSetuidAllowed(true);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    SetwrightApp app(argc, argv);

    const QString programFolder = QCoreApplication::applicationDirPath();
    QDir folder;
    const QString dataFolder = programFolder + QStringLiteral("/../data");
    if (!folder.exists(dataFolder)) {
        folder.mkdir(dataFolder);
    }

    // installTranslator takes no ownership, so the three translators are locals of main and
    // outlive the event loop. Qt searches the one installed last first, so widgets.qm wins over
    // the other two for a text they share. A file that fails to load is skipped.
    QTranslator errorTexts;
    if (errorTexts.load(QStringLiteral(":/globalerror_zh_CN.qm"), QStringLiteral(":/"))) {
        app.installTranslator(&errorTexts);
        qDebug() << "globalerror lang loaded";
    }
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral(":/qt_zh_CN.qm"), QStringLiteral(":/"))) {
        app.installTranslator(&qtTexts);
        qDebug() << "qt_zh_CN lang loaded";
    }
    QTranslator widgetTexts;
    if (widgetTexts.load(QStringLiteral(":/widgets.qm"), QStringLiteral(":/"))) {
        app.installTranslator(&widgetTexts);
        qDebug() << "widgets lang loaded";
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/start.png")));
    loadAppFont();

    const int port = readPort();
    SocketServerLock lock(currentUserName(), QStringLiteral("tool"));
    if (port > 0) {
        lock.setPort(static_cast<quint16>(port));
    }
    // Any result but 0 ends the process here with exit code 0, before pages are added or the login
    // is emitted.
    if (lock.tryLock() != 0) {
        return 0;
    }
    addProgramPages();
    app.emitLogin();
    return SetwrightApp::endProgram(QApplication::exec());
}
