// Quintrel, the firmware maintenance tool: one copy at a time, bound to the first printer on USB.
#include "DeviceLink.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "ToolConfig.h"
#include "ToolStartup.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QTranslator>

#ifdef QV_USB_STANDIN
#include "StandInUsbAccess.h"
#endif

namespace {

constexpr int kLockWaitMs = 100;
// Another copy runs: it is that copy's work, not a failure of this start.
constexpr int kExitAnotherCopy = 0;
constexpr int kExitNoLock = 1;

void installTranslator(QApplication& app, QTranslator& translator, const QString& file) {
    if (translator.load(file, QStringLiteral(":/"))) {
        app.installTranslator(&translator);
    }
}

// The resource font when the program carries one, else the one installed beside the program.
void setApplicationFont() {
    int id = QFontDatabase::addApplicationFont(QStringLiteral(":/wqy-zenhei.ttf"));
    if (id < 0) {
        id = QFontDatabase::addApplicationFont(QCoreApplication::applicationDirPath() +
                                               QStringLiteral("/wqy-zenhei.ttf"));
    }
    if (id < 0) {
        return;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        return;
    }
    QFont font(families.first());
    font.setWeight(QFont::Normal);
    font.setPointSize(10);
    QApplication::setFont(font);
}

} // namespace

int main(int argc, char* argv[]) {
    QString unusableTempFolder;
    const QString tempFolder = decideTempFolder(unusableTempFolder);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);

    QuitOnSignals quitOnSignals;

    // Before the lock, so that a box that says why it is not held has the tool's font.
    QTranslator qtTranslator;
    installTranslator(app, qtTranslator, QStringLiteral("qt_zh_CN.qm"));
    QTranslator widgetsTranslator;
    installTranslator(app, widgetsTranslator, QStringLiteral("widgets.qm"));
    setApplicationFont();

    // Held until main returns.
    std::unique_ptr<QLockFile> lock;
    switch (takeInstanceLock(tempFolder, unusableTempFolder, kLockWaitMs, lock)) {
    case InstanceLock::Held:
        break;
    case InstanceLock::AnotherCopyRuns:
        return kExitAnotherCopy;
    case InstanceLock::CannotBeMade:
        return kExitNoLock;
    }
    removeLeftoverCopies(tempFolder);

#ifdef QV_USB_STANDIN
    installStandInUsbAccessFromEnvironment();
#endif
    bindFirstUsbPrinter();

    int width = 0;
    int height = 0;
    readWindowSize(width, height);
    mainWindow = new MainWindow; // never deleted: its destructor would shut libusb down under live links
    mainWindow->setMaximumSize(width, height);
    mainWindow->setMinimumSize(width, height);
    {
        LoginDialog login(mainWindow);
        login.close();
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    mainWindow->move((available.width() - mainWindow->width()) / 2,
                     (available.height() - mainWindow->height()) / 2);
    mainWindow->show();
    if (quitOnSignals.quitRequested()) {
        return 0;
    }
    return app.exec();
}
